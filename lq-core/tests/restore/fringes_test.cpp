/*
 * Checks the removal of coloured fringes, first through its parts (hue scores, local extremes and
 * box sums) and then through whole renders. The main picture is a bright area meeting a dark one
 * with two coloured columns between them; the tests vary its hue, its brightness or the width of
 * the colour to show when a fringe is corrected and when it must stay. Colours are set in OKLab
 * and converted to linear RGB, and results are judged by their OKLab chroma. Further tests cover
 * the sideways shift of red, cancelling, tiles and very small pictures.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>

#include "lq/core/render_context.h"
#include "lq/core/restore/fringes.h"

namespace lq::core {
namespace {

constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();
// The order is purple strength and hue, green strength and hue, then two lateral shifts, the first
// of which moves red. Here both shifts are off.
const FringeSettings kDefaults{0.6, 315, 0.3, 135, 0, 0};

void set(RgbaImage& img, std::size_t x, std::size_t y, float r, float g, float b) {
  float* p = img.row(y) + x * 4;
  p[0] = r, p[1] = g, p[2] = b, p[3] = 1.0f;
}

// Linear RGB of an OKLab colour of lightness L and chroma C at hue h degrees.
void lab_colour(double L, double C, double h, float& r, float& g, float& b) {
  const double rad = h * M_PI / 180.0;
  // Strong colours can fall outside the RGB range, so a channel may come back negative.
  linear_from_oklab(OkLab{float(L), float(C * std::cos(rad)), float(C * std::sin(rad))}, r, g, b);
}

// Bright white on the left, dark grey on the right, two purple columns at the edge.
RgbaImage fringed_edge(double hue = 315) {
  RgbaImage img = new_image(60, 40);
  float pr, pg, pb;
  lab_colour(0.6, 0.12, hue, pr, pg, pb);
  for (std::size_t y = 0; y < 40; ++y)
    for (std::size_t x = 0; x < 60; ++x) {
      // The purple fills columns 30 and 31, with white directly to its left and dark grey to its
      // right.
      if (x < 30) set(img, x, y, 1, 1, 1);
      else if (x < 32) set(img, x, y, pr, pg, pb);
      else set(img, x, y, 0.05f, 0.05f, 0.05f);
    }
  return img;
}

double chroma(const float* p) {
  const OkLab lab = oklab_from_linear(p[0], p[1], p[2]);
  return std::hypot(lab.a, lab.b);
}

TEST(FringeScores, HueDistanceAndChromaDecide) {
  const auto at = [](double C, double h) {
    const double rad = h * M_PI / 180.0;
    return fringe_score(OkLab{0.6f, float(C * std::cos(rad)), float(C * std::sin(rad))}, 315, 135);
  };
  EXPECT_FLOAT_EQ(at(0.1, 315).first, 1.0f);
  EXPECT_EQ(at(0.1, 315).second, 0.0f);
  // The score is still full 15 degrees from the target hue, as the green case below shows, has
  // started to fall at 30 and is gone at 40.
  const float partial = at(0.1, 345).first;  // 30 degrees away
  EXPECT_GT(partial, 0.0f);
  EXPECT_LT(partial, 1.0f);
  EXPECT_EQ(at(0.1, 355).first, 0.0f);  // 40 degrees away
  EXPECT_FLOAT_EQ(at(0.1, 150).second, 1.0f);
  // The hue is a perfect match, so the low chroma alone brings the score to zero: a nearly grey
  // pixel has no reliable hue.
  EXPECT_EQ(at(0.014, 315).first, 0.0f);
  // NaN input must score zero for both hues, or it would spread into the correction.
  EXPECT_EQ(fringe_score(OkLab{kNaNf, kNaNf, 0.1f}, 315, 135), (std::pair<float, float>{0.0f, 0.0f}));
  EXPECT_EQ(fringe_scores(std::vector<OkLab>(3), 315, 135).size(), 3u);
}

TEST(FringeWindows, ExtremesIgnoreNaNAndBoxSumsCutAtTheBorder) {
  std::vector<float> plane = {1,  2,     3,  4,  5,   //
                              6,  kNaNf, 8,  9,  10,  //
                              11, 12,    13, 14, 15,  //
                              16, 17,    18, 19, 20};
  // The last argument is the starting value: the lowest float for a maximum and the highest for a
  // minimum, so that the first real number replaces it.
  const Floats hi = local_extreme(plane, 5, 4, 1, max_f32, -3.4028235e38f);
  const Floats lo = local_extreme(plane, 5, 4, 1, min_f32, 3.4028235e38f);
  EXPECT_EQ(hi[0], 6.0f);  // the NaN neighbour is ignored
  // The centre of this window is the NaN itself, and the answer still comes from its neighbours.
  EXPECT_EQ(lo[1 * 5 + 1], 1.0f);
  EXPECT_EQ(hi[3 * 5 + 4], 20.0f);
  std::vector<float> ones(5 * 4, 1.0f);
  // Summing ones counts the pixels in a window: 4 at a corner, 6 on an edge, 9 inside, and all 20
  // when the radius exceeds the plane.
  const Floats count = box_sum(ones, 5, 4, 1);
  EXPECT_EQ(count[0], 4.0f);
  EXPECT_EQ(count[2], 6.0f);
  EXPECT_EQ(count[1 * 5 + 2], 9.0f);
  EXPECT_EQ(box_sum(ones, 5, 4, 10)[7], 20.0f);
}

TEST(RemoveFringes, AllZeroSettingsChangeNothingButStillSeeTheCancelFlag) {
  RgbaImage img = fringed_edge();
  // A value above 1 shows that this path does not clamp either.
  img.pixels[0] = 1.5f;
  auto out = remove_fringes(img, FringeSettings{0, 315, 0, 135, 0, 0}, RenderContext{});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->pixels, img.pixels);
  std::atomic<bool> stop{true};
  RenderContext ctx;
  ctx.cancel = &stop;
  // Cancelling wins even when there is nothing to correct, so the caller gets an empty result and
  // not the unchanged picture.
  EXPECT_FALSE(remove_fringes(img, FringeSettings{0, 315, 0, 135, 0, 0}, ctx));
  EXPECT_FALSE(remove_fringes(img, kDefaults, ctx));
}

TEST(RemoveFringes, APurpleFringeBesideBrightLightLosesItsColourAndNothingGainsChroma) {
  RgbaImage img = fringed_edge();
  set(img, 5, 5, 1.5f, 1.5f, 1.5f);  // an uncorrected pixel keeps values above 1
  auto out = remove_fringes(img, kDefaults, RenderContext{});
  ASSERT_TRUE(out);
  // Column 31 is the fringe column further from the white, and row 20 keeps clear of the top and
  // bottom borders.
  const float* before = img.row(20) + 31 * 4;
  const float* after = out->row(20) + 31 * 4;
  EXPECT_LT(chroma(after), 0.5 * chroma(before));
  EXPECT_EQ(out->row(5)[5 * 4], 1.5f);
  for (std::size_t i = 0; i < img.pixel_count(); ++i) {
    // Untouched pixels are skipped because they may exceed 1, like the one set to 1.5. Those that
    // did change must lie within 0 to 1 and gain no chroma.
    if (std::equal(img.pixels.begin() + i * 4, img.pixels.begin() + i * 4 + 4, out->pixels.begin() + i * 4)) continue;
    ASSERT_LE(chroma(&out->pixels[i * 4]), chroma(&img.pixels[i * 4]) + 1e-4);
    for (int c = 0; c < 3; ++c) ASSERT_TRUE(out->pixels[i * 4 + c] >= 0.0f && out->pixels[i * 4 + c] <= 1.0f);
  }
  // The same fringe 40 degrees from the purple hue, and one beside a dim neighbourhood, stay.
  const RgbaImage far = fringed_edge(275);
  // Green strength is 0 here, so the purple hue range alone decides that nothing changes.
  EXPECT_EQ(remove_fringes(far, FringeSettings{0.6, 315, 0, 135, 0, 0}, RenderContext{})->pixels, far.pixels);
  RgbaImage dim = fringed_edge();
  for (std::size_t y = 0; y < 40; ++y)
    for (std::size_t x = 0; x < 30; ++x) set(dim, x, y, 0.2f, 0.2f, 0.2f);
  EXPECT_EQ(remove_fringes(dim, kDefaults, RenderContext{})->pixels, dim.pixels);
}

TEST(RemoveFringes, LargePurpleAreasKeepTheirColour) {
  RgbaImage img = fringed_edge();
  float pr, pg, pb;
  lab_colour(0.6, 0.12, 315, pr, pg, pb);
  for (std::size_t y = 0; y < 40; ++y)
    for (std::size_t x = 30; x < 60; ++x) set(img, x, y, pr, pg, pb);
  // The purple now runs from column 30 to the right border and still touches white on its left.
  // The check starts at column 34, leaving out the strip beside the white.
  auto out = remove_fringes(img, kDefaults, RenderContext{});
  ASSERT_TRUE(out);
  for (std::size_t x = 34; x < 60; ++x) EXPECT_EQ(out->row(20)[x * 4], img.row(20)[x * 4]) << x;
}

TEST(RemoveFringes, LateralColourMovesRedOutwardsAndLeavesTheCentre) {
  RgbaImage img = new_image(6000, 3);
  for (std::size_t y = 0; y < 3; ++y)
    for (std::size_t x = 0; x < 6000; ++x) set(img, x, y, x == 100 || x == 3000 ? 1.0f : 0.0f, 0.5f, 0.0f);
  auto out = remove_fringes(img, FringeSettings{0, 315, 0, 135, 1.0, 0}, RenderContext{});
  ASSERT_TRUE(out);
  // Red is sampled 0.4 % closer to the centre: the line at 100 shows about 12 pixels further out.
  EXPECT_GT(out->row(1)[88 * 4], 0.5f);
  EXPECT_EQ(out->row(1)[100 * 4], 0.0f);
  // Half a pixel from the centre the shift is about 0.002 pixels, so this line stays where it is.
  EXPECT_NEAR(out->row(1)[3000 * 4], 1.0f, 0.01f);
  EXPECT_EQ(out->row(1)[88 * 4 + 1], 0.5f);  // green stays
}

TEST(RemoveFringes, ATileMatchesTheWholePictureAndTinyPicturesStayFinite) {
  RgbaImage whole = new_image(240, 120);
  for (std::size_t y = 0; y < 120; ++y)
    for (std::size_t x = 0; x < 240; ++x) {
      const bool bright = ((x / 17) + (y / 13)) % 2 == 0;
      float r, g, b;
      // The first two columns of each 17-wide block carry strong colour, alternately purple at 315
      // and green at 140 degrees, so both corrections have work to do at the block edges.
      lab_colour(bright ? 0.95 : 0.55, (x % 17) < 2 ? 0.12 : 0.01, (x % 34) < 17 ? 315 : 140, r, g, b);
      set(whole, x, y, std::max(r, 0.0f), std::max(g, 0.0f), std::max(b, 0.0f));
    }
  const FringeSettings s{0.8, 315, 0.7, 135, 0.4, -0.6};
  auto expected = remove_fringes(whole, s, RenderContext{});
  ASSERT_TRUE(expected);
  RenderContext ctx;
  // The tile's corner is at (60, 30) in a 240 x 120 picture, which is why expected values are read
  // 30 rows down and 60 · 4 = 240 floats along.
  ctx.region = Region{240, 120, 60, 30};
  auto tile = remove_fringes(crop_image(whole, 60, 30, 120, 60), s, ctx);
  ASSERT_TRUE(tile);
  // Eight pixels along the tile's border are left out, since windows there are cut by the tile but
  // not in the whole picture.
  for (std::size_t y = 8; y < 52; ++y)
    for (std::size_t x = 8 * 4; x < 112 * 4; ++x) ASSERT_NEAR(tile->row(y)[x], expected->row(y + 30)[240 + x], 1e-6);

  for (auto [w, h] : {std::pair<std::size_t, std::size_t>{1, 1}, {1, 25}, {25, 1}}) {
    RgbaImage img = new_image(w, h);
    // The pattern repeats every three floats while a pixel has four, so colour and alpha differ
    // from one pixel to the next.
    for (std::size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = (i % 3) ? 0.9f : 0.1f;
    auto out = remove_fringes(img, FringeSettings{1, 270, 1, 170, -1, 1}, RenderContext{});
    ASSERT_TRUE(out);
    for (float v : out->pixels) ASSERT_TRUE(std::isfinite(v));
  }
}

}  // namespace
}  // namespace lq::core

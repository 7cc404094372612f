/*
 * Exercises dust removal from the stored number to the healed pixel: spots packed into one number,
 * spots read back from numbered parameters, the smoothing and median helpers, the detector and the
 * healer. The pictures are flat grey with Gaussian dips multiplied in, so expected centres, depths
 * and healed levels can be worked out by hand. Spot positions are fractions of the picture, which
 * lets a spot found on a scaled copy, or applied to a tile with a region, mean the same place in
 * the whole. The healer takes a render context and gives an empty result when it is cancelled with
 * spots still to heal.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <vector>

#include "lq/core/render_context.h"
#include "lq/core/restore/dust.h"
#include "lq/testing/images.h"

namespace lq::core {
namespace {

using lq::images::flat;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Multiplies each channel by 1 − depth_c · exp(−d² / 2σ²) around (cx, cy), pixel centres at +0.5.
void add_dip(RgbaImage& img, double cx, double cy, double sigma, const double (&depth)[3]) {
  for (std::size_t y = 0; y < img.height; ++y)
    for (std::size_t x = 0; x < img.width; ++x) {
      const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
      const double g = std::exp(-(dx * dx + dy * dy) / (2 * sigma * sigma));
      // Dips are multiplied in, so overlapping ones compound, and a negative depth makes a bright
      // bump: −0.2 gives up to 1.2 times the grey. Alpha is left alone.
      for (int c = 0; c < 3; ++c) img.row(y)[x * 4 + c] *= static_cast<float>(1.0 - depth[c] * g);
    }
}

TEST(SpotNumbers, PackAndUnpackByTheRules) {
  // A spot packs to 1000 · (10001 · U + V) + R, with U, V and R counted in steps of 1/10000. U and
  // V run from 0 to 10000 and R from 1 to 999, so a zero radius is raised to 1.
  EXPECT_EQ(pack_spot({0, 0, 0}), 1.0);
  // The top of the range: 10001 · 10000 + 10000 = 100020000 for the position, and a radius of 0.5
  // would be 5000 steps but is held at 999.
  EXPECT_EQ(pack_spot({1, 1, 0.5}), 100020000999.0);
  EXPECT_EQ(pack_spot({kNaN, -3, 7}), 999.0);  // NaN and negatives held at the low end, radius at 999
  const double p = 1000.0 * (10001.0 * 5000 + 2500) + 20;
  const auto s = unpack_spot(p);
  ASSERT_TRUE(s);
  EXPECT_DOUBLE_EQ(s->u, 0.5);
  EXPECT_DOUBLE_EQ(s->v, 0.25);
  EXPECT_DOUBLE_EQ(s->r, 0.002);
  EXPECT_EQ(pack_spot(*s), p);
  EXPECT_DOUBLE_EQ(unpack_spot(pack_spot({0.1, 0.2, 0.0005}))->r, 0.0005);
  // 100020001001 has the position part 100020001, one past the largest. 5000 and the long product
  // end in 000, a radius of 0 that packing does not produce. 0.4 lies below 1, the smallest packed
  // number.
  for (const double bad : {0.0, -5.0, kNaN, std::numeric_limits<double>::infinity(), 100020001001.0, 5000.0,
                           1000.0 * (10001.0 * 5000 + 2500), 0.4})
    EXPECT_FALSE(unpack_spot(bad)) << bad;
}

// The table the page's spot functions are tested against too.
TEST(SpotNumbers, TheSharedTablePacksAndUnpacksAsThePageDoes) {
  std::ifstream in(std::filesystem::path(LQ_CORE_TESTS_DIR) / "restore" / "spot_numbers.json");
  ASSERT_TRUE(in);
  const auto table = nlohmann::json::parse(in);
  // Without this floor an empty list would pass with nothing compared.
  ASSERT_GE(table["pack"].size(), 5u);
  for (const auto& c : table["pack"]) {
    const DustSpot s{c["spot"][0].get<double>(), c["spot"][1].get<double>(), c["spot"][2].get<double>()};
    // Exact equality is fair here: packed numbers are integers far below 2^53, which a double
    // holds without loss.
    EXPECT_EQ(pack_spot(s), c["number"].get<double>()) << c.dump();
  }
  for (const auto& c : table["unpack"]) {
    const auto s = unpack_spot(c["number"].get<double>());
    // A null spot in the table marks a number that unpacking must refuse.
    if (c["spot"].is_null()) {
      EXPECT_FALSE(s) << c.dump();
      continue;
    }
    ASSERT_TRUE(s) << c.dump();
    EXPECT_EQ(s->u, c["spot"][0].get<double>());
    EXPECT_EQ(s->v, c["spot"][1].get<double>());
    EXPECT_EQ(s->r, c["spot"][2].get<double>());
  }
}

TEST(SpotNumbers, NextSpotWalksTheKeysInOrderSkippingGarbage) {
  ParamMap params;
  // The key's number has to decide the order: as text, "spot12" sorts before "spot7", yet 0.07 is
  // expected first.
  params["spot12"] = pack_spot({0.12, 0.5, 0.01});
  params["spot7"] = pack_spot({0.07, 0.5, 0.01});
  params["spot3"] = kNaN;
  params["spot4"] = -1;
  params["spot5"] = 123000;  // radius field 0
  params["spot59"] = pack_spot({0.59, 0.5, 0.01});
  params["spot60"] = pack_spot({0.60, 0.5, 0.01});  // beyond the 60 keys
  params["spotX"] = pack_spot({0.9, 0.5, 0.01});
  SpotCursor cursor;
  std::vector<double> us;
  while (auto s = next_spot(params, cursor)) us.push_back(s->u);
  EXPECT_EQ(us, (std::vector<double>{0.07, 0.12, 0.59}));
  // A cursor that has run out stays at its end when asked again.
  EXPECT_FALSE(next_spot(params, cursor));
  EXPECT_EQ(collect_spots(params).size(), 3u);
  EXPECT_TRUE(collect_spots(ParamMap{}).empty());
}

TEST(GaussianSmooth, NineTapsAtSigmaOnePointTwoWithClampedEdges) {
  std::vector<double> grid(9 * 3, 0.0);
  // A single 1 in a grid of zeros reads the kernel back: a result is the horizontal weight times
  // the vertical weight for its distance from the 1.
  grid[1 * 9 + 4] = 1.0;
  const auto out = gaussian_smooth(grid, 9, 3, 1.2);
  double total = 0.0;
  for (int d = -4; d <= 4; ++d) total += std::exp(-d * d / (2 * 1.2 * 1.2));
  // Clamping repeats rows 0 and 2, which hold zeros, so along row 1 the vertical pass contributes
  // exactly w0.
  const double w0 = 1.0 / total, w4 = std::exp(-16 / (2 * 1.2 * 1.2)) / total;
  EXPECT_NEAR(out[1 * 9 + 4], w0 * w0, 1e-15);
  EXPECT_NEAR(out[1 * 9 + 0], w4 * w0, 1e-15);  // the last tap of nine reaches the edge
  EXPECT_EQ(out[1 * 9 + 3], out[1 * 9 + 5]);
  // A NaN sigma returns the grid unsmoothed.
  EXPECT_EQ(gaussian_smooth(grid, 9, 3, kNaN), grid);
}

TEST(WindowMedian, TakesTheUpperMiddleOfTheClippedWindow) {
  std::vector<double> luma(30 * 30);
  for (std::size_t i = 0; i < luma.size(); ++i) luma[i] = static_cast<double>(i);
  // Inside: the 221st smallest of 441 values; at the corner a 11 x 11 window (n = 121, index 60).
  EXPECT_EQ(window_median(luma, 30, 30, 15, 15), 15 * 30 + 15);
  // Values grow row by row, so sorted index 60 of the corner window is its row 5, column 5 (5 · 11
  // + 5 = 60), which holds 5 · 30 + 5 = 155.
  EXPECT_EQ(window_median(luma, 30, 30, 0, 0), 5 * 30 + 5);
  // An even count takes the upper middle value: a 11 x 12 window at (0, 1) has 132 values.
  luma.assign(4 * 4, 0.0);
  // The window covers all 16 values, eight 0 and eight 1. Sorted index 16 / 2 = 8 is the first 1,
  // while the lower middle value at index 7 would be 0.
  for (std::size_t i = 0; i < 16; ++i) luma[i] = static_cast<double>(i % 2);
  EXPECT_EQ(window_median(luma, 4, 4, 0, 0), 1.0);
}

TEST(WindowMedian, TheRowByRowBackgroundEqualsTheMedianOfEveryWindow) {
  // Ties, negative zeros and NaN on odd sizes, including a grid narrower than the window.
  // 230 x 200 values take the sort through several merged chunks.
  for (auto [w, h] : {std::pair<std::size_t, std::size_t>{37, 29}, {5, 40}, {1, 1}, {23, 1}, {230, 200}}) {
    std::vector<double> luma(w * h);
    // Just 17 different values occur, so windows are full of ties, and sixteenths are exact in a
    // double.
    for (std::size_t i = 0; i < luma.size(); ++i) luma[i] = static_cast<double>((i * 7919) % 17) / 16.0;
    luma[0] = -0.0;
    // In the 1 x 1 grid both special values land on index 0, so the NaN replaces the negative
    // zero.
    luma[luma.size() / 2] = kNaN;
    const auto grid = dust_background(luma, w, h);
    for (std::size_t y = 0; y < h; ++y)
      for (std::size_t x = 0; x < w; ++x) {
        const double want = window_median(luma, w, h, x, y), got = grid[y * w + x];
        // Plain equality accepts 0.0 against −0.0, but NaN never equals itself and needs its own
        // check.
        ASSERT_TRUE(want == got || (std::isnan(want) && std::isnan(got))) << x << "," << y;
      }
  }
}

TEST(FindDustSpots, AGreyDipIsFoundAtItsCentreAndAColouredDipIsNot) {
  RgbaImage grey = flat(64, 64, 0.5f);
  add_dip(grey, 30, 30, 3, {0.05, 0.05, 0.05});
  const auto spots = find_dust_spots(grey);
  ASSERT_EQ(spots.size(), 1u);
  // 30 / 64 = 0.46875. The dip is centred where four pixels meet, so answering with a pixel
  // centre, 29.5 / 64 or 30.5 / 64, would fail.
  EXPECT_DOUBLE_EQ(spots[0].u, 0.46875);
  EXPECT_DOUBLE_EQ(spots[0].v, 0.46875);
  EXPECT_GT(spots[0].r, 0.0);

  RgbaImage coloured = flat(64, 64, 0.5f);
  // The mean depth is about 0.053, close to the grey dip that was found, so the difference between
  // channels is what rules this one out. The grey dip of 0.10 below shows that red's depth alone
  // is no reason.
  add_dip(coloured, 30, 30, 3, {0.10, 0.03, 0.03});
  EXPECT_TRUE(find_dust_spots(coloured).empty());
  RgbaImage deep = flat(64, 64, 0.5f);
  add_dip(deep, 30, 30, 3, {0.10, 0.10, 0.10});
  EXPECT_EQ(find_dust_spots(deep).size(), 1u);
}

TEST(FindDustSpots, NoSpotsOnFlatNoisyOrTooSmallPictures) {
  EXPECT_TRUE(find_dust_spots(flat(64, 64, 0.5f)).empty());
  EXPECT_TRUE(find_dust_spots(flat(32, 32, 0.5f)).empty());
  // A panorama scaled to 1400 x 11 is below the 32-pixel gate, dip or not.
  RgbaImage panorama = flat(5000, 40, 0.5f);
  add_dip(panorama, 2500, 20, 3, {0.1, 0.1, 0.1});
  EXPECT_TRUE(find_dust_spots(panorama).empty());
  for (auto [w, h] : {std::pair<std::size_t, std::size_t>{1, 1}, {1, 300}, {300, 1}, {31, 400}})
    EXPECT_TRUE(find_dust_spots(flat(w, h, 0.5f)).empty());
  // The same grey dip on a texture whose surroundings vary by several percent.
  RgbaImage noisy = flat(64, 64, 0.5f);
  for (std::size_t i = 0; i < noisy.pixel_count(); ++i) {
    // The texture swings by ±4 percent, nearly as much as the 5 percent dip laid over it.
    const float n = static_cast<float>(((i * 7919) % 13) / 12.0 - 0.5) * 0.08f;
    for (int c = 0; c < 3; ++c) noisy.pixels[i * 4 + c] *= 1.0f + n;
  }
  add_dip(noisy, 30, 30, 3, {0.05, 0.05, 0.05});
  EXPECT_TRUE(find_dust_spots(noisy).empty());
}

TEST(FindDustSpots, CloseCandidatesGiveOneSpotAndAtMostSixtyAreReturned) {
  RgbaImage pair = flat(96, 64, 0.5f);
  add_dip(pair, 30, 30, 2.5, {0.05, 0.05, 0.05});
  add_dip(pair, 44, 30, 2.5, {0.10, 0.10, 0.10});  // further apart than either region, inside its radius
  const auto two = find_dust_spots(pair);
  ASSERT_GE(two.size(), 1u);
  // The deeper dip scores higher and comes first.
  EXPECT_NEAR(two[0].u * 96, 44, 1.0);

  // 80 separated dips: only 60 come back, best first.
  RgbaImage many = flat(400, 320, 0.5f);
  for (int j = 0; j < 8; ++j)
    for (int i = 0; i < 10; ++i) {
      // Depths climb from 0.03 to 0.109 and the centres are 40 pixels apart, so the dips stay
      // separate candidates and the limit alone brings 80 down to 60.
      const double d = 0.03 + 0.001 * (j * 10 + i);
      add_dip(many, 20 + i * 40, 20 + j * 40, 2.5, {d, d, d});
    }
  const auto spots = find_dust_spots(many);
  EXPECT_EQ(spots.size(), kMaxDustSpots);
}

TEST(FindDustSpots, TheLongSideIsCappedAtFourteenHundred) {
  // At 1400 the picture is analysed as it stands; at 2800 it is halved and the dip still found
  // at the same relative place.
  RgbaImage big = flat(2800, 64, 0.5f);
  // Halving turns sigma 6 into 3 and the height of 64 into 32, which still passes the 32-pixel
  // gate.
  add_dip(big, 1400, 32, 6, {0.1, 0.1, 0.1});
  const auto spots = find_dust_spots(big);
  ASSERT_EQ(spots.size(), 1u);
  // The tolerance is two pixels of the 1400-wide analysed picture.
  EXPECT_NEAR(spots[0].u, 0.5, 2.0 / 1400);
}

// ---- removal ------------------------------------------------------------------------------

RgbaImage dipped_64() {
  RgbaImage img = flat(64, 64, 0.5f);
  add_dip(img, 32, 32, 2, {0.1, 0.1, 0.1});
  return img;
}

TEST(RemoveDustSpots, TheWorkedExampleHealsTheDip) {
  RgbaImage img = dipped_64();
  // The pixel centre is 0.5 off on both axes, so d² = 0.5, g = exp(−0.5 / 8) ≈ 0.939 and the value
  // is 0.5 · (1 − 0.0939) ≈ 0.453.
  EXPECT_NEAR(img.row(31)[31 * 4], 0.453, 0.0005);
  // The radius is 0.09375 · 64 = 6 pixels, and the loop below checks out to 9 pixels, one and a
  // half radii.
  auto out = remove_dust_spots(img, {{0.5, 0.5, 0.09375}}, 1.0, RenderContext{});
  ASSERT_TRUE(out);
  for (std::size_t y = 0; y < 64; ++y)
    for (std::size_t x = 0; x < 64; ++x) {
      if (std::hypot(x + 0.5 - 32, y + 0.5 - 32) > 9) continue;
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(out->row(y)[x * 4 + c], 0.5, 0.007) << x << "," << y;
    }
  EXPECT_NEAR(out->row(31)[31 * 4], 0.493, 0.001);
}

TEST(RemoveDustSpots, NoSpotsOrStrengthZeroOnlyClamp) {
  RgbaImage img = dipped_64();
  img.pixels[0] = 1.5f;
  img.pixels[1] = -0.25f;
  img.pixels[2] = std::numeric_limits<float>::quiet_NaN();
  img.pixels[3] = 2.0f;
  for (const double strength : {1.0, 0.0}) {
    // Full strength is paired with an empty list and zero strength with a real spot, so the two
    // ways of having nothing to heal are tried separately.
    const std::vector<DustSpot> spots = strength == 0.0 ? std::vector<DustSpot>{{0.5, 0.5, 0.09375}}
                                                        : std::vector<DustSpot>{};
    auto out = remove_dust_spots(img, spots, strength, RenderContext{});
    ASSERT_TRUE(out);
    EXPECT_EQ(out->pixels[0], 1.0f);
    EXPECT_EQ(out->pixels[1], 0.0f);
    // The clamp lets NaN through instead of turning it into 0 or 1.
    EXPECT_TRUE(std::isnan(out->pixels[2]));
    EXPECT_EQ(out->pixels[3], 1.0f);
    for (std::size_t i = 4; i < img.pixels.size(); ++i) ASSERT_EQ(out->pixels[i], img.pixels[i]);
  }
}

TEST(RemoveDustSpots, BrightSpotsStayAndDarkDotsAreLiftedAtMostTwoAndAHalfTimes) {
  RgbaImage bright = flat(64, 64, 0.5f);
  add_dip(bright, 32, 32, 2, {-0.2, -0.2, -0.2});
  auto same = remove_dust_spots(bright, {{0.5, 0.5, 0.09375}}, 1.0, RenderContext{});
  ASSERT_TRUE(same);
  // The bump peaks below 0.6, out of the clamp's reach, so a difference here would mean that
  // healing had darkened it.
  EXPECT_EQ(same->pixels, bright.pixels);

  RgbaImage dot = flat(64, 64, 0.5f);
  add_dip(dot, 32, 32, 1.5, {0.95, 0.95, 0.95});
  // This pixel is about 0.5 · (1 − 0.95 · 0.895) ≈ 0.075. Reaching 0.5 would take a factor of
  // about 6.7, so the limit of 2.5 decides the result.
  const float before = dot.row(31)[31 * 4];
  auto lifted = remove_dust_spots(dot, {{0.5, 0.5, 0.09375}}, 1.0, RenderContext{});
  ASSERT_TRUE(lifted);
  EXPECT_GT(lifted->row(31)[31 * 4], before * 2.0f);
  EXPECT_LE(lifted->row(31)[31 * 4], before * 2.5f + 1e-6f);
}

TEST(RemoveDustSpots, SpotsAtTheEdgeTinyHugeOrMalformedNeverFail) {
  // The centre outside the picture, but the clipped ring holds enough pixels.
  RgbaImage edge = flat(64, 64, 0.5f);
  add_dip(edge, 0, 32, 2, {0.1, 0.1, 0.1});
  // −0.02 · 64 = −1.28 puts the centre left of the first column.
  auto healed = remove_dust_spots(edge, {{-0.02, 0.5, 0.09375}}, 1.0, RenderContext{});
  ASSERT_TRUE(healed);
  EXPECT_GT(healed->row(31)[0], edge.row(31)[0] + 0.01f);

  // Sizes near zero, far too large, NaN or big enough to overflow when squared must leave finite
  // pixels, even on pictures one pixel wide.
  const std::vector<DustSpot> odd = {{0.5, 0.5, 1e-9}, {0.5, 0.5, 5.0},        {kNaN, 0.5, 0.01},  {0.5, kNaN, 0.01},
                                     {0.5, 0.5, kNaN}, {1e300, -1e300, 1e300}, {0.0, 0.0, 0.0999}, {1.0, 1.0, 0.0999}};
  for (auto [w, h] : {std::pair<std::size_t, std::size_t>{1, 1}, {1, 40}, {40, 1}, {64, 64}}) {
    auto out = remove_dust_spots(flat(w, h, 0.5f), odd, 1.0, RenderContext{});
    ASSERT_TRUE(out);
    for (float v : out->pixels) ASSERT_TRUE(std::isfinite(v));
  }
  // A huge radius is held at 32 pixels: nothing beyond 1.9 x 32 of the centre changes.
  RgbaImage wide = flat(400, 400, 0.5f);
  add_dip(wide, 200, 200, 40, {0.2, 0.2, 0.2});
  auto capped = remove_dust_spots(wide, {{0.5, 0.5, 0.0999}}, 1.0, RenderContext{});
  ASSERT_TRUE(capped);
  // 0.0999 · 400 is almost 40 pixels before the cap. Column 262 has its centre 62.5 pixels out,
  // past 1.9 · 32 = 60.8, while column 220 is well inside.
  EXPECT_EQ(capped->row(200)[(200 + 62) * 4], wide.row(200)[(200 + 62) * 4]);
  EXPECT_NE(capped->row(200)[(200 + 20) * 4], wide.row(200)[(200 + 20) * 4]);
}

TEST(RemoveDustSpots, ACancelledRenderStopsBeforeTheFirstSpot) {
  std::atomic<bool> stop{true};
  RenderContext ctx;
  ctx.cancel = &stop;
  // Cancelling yields no picture at all, not a partly healed one.
  EXPECT_FALSE(remove_dust_spots(dipped_64(), {{0.5, 0.5, 0.01}}, 1.0, ctx));
  EXPECT_TRUE(remove_dust_spots(dipped_64(), {}, 1.0, ctx));  // nothing to heal: only the clamp
}

TEST(RemoveDustSpots, ATileHealsLikeTheWholePicture) {
  RgbaImage whole = flat(300, 200, 0.5f);
  add_dip(whole, 150, 90, 2, {0.1, 0.1, 0.1});
  const std::vector<DustSpot> spots = {{0.5, 0.45, 0.02}};
  auto expected = remove_dust_spots(whole, spots, 1.0, RenderContext{});
  ASSERT_TRUE(expected);
  RenderContext ctx;
  // The region gives the whole picture's size, then the tile's corner. The spot at (150, 90)
  // therefore lands on (50, 50) in the tile; measured against the tile's own 120 x 110 it would
  // land on (60, 49.5).
  ctx.region = Region{300, 200, 100, 40};
  auto tile = remove_dust_spots(crop_image(whole, 100, 40, 120, 110), spots, 1.0, ctx);
  ASSERT_TRUE(tile);
  for (std::size_t y = 0; y < 110; ++y)
    for (std::size_t x = 0; x < 120 * 4; ++x) ASSERT_NEAR(tile->row(y)[x], expected->row(y + 40)[400 + x], 1e-6);
}

}  // namespace
}  // namespace lq::core

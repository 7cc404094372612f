/*
 * Checks the structure effect on small synthetic pictures: its blur radii, how its settings are
 * read, its limits for extreme pixels, and the agreement between different ways to render. The
 * picture tests call apply_structure directly and compare pixels with the input or with a second
 * render. The region test compares exactly, since a difference could show as a seam between tiles.
 * The last test goes through render_recipe and ties together the two step names that reach the
 * effect.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "lq/core/adjust/structure.h"
#include "lq/core/filters.h"
#include "lq/core/numeric.h"
#include "lq/core/pipeline.h"

namespace lq::core {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

double pixel_luma(const float* p) { return luma(p[0], p[1], p[2]); }

// Bright and dark stripes and a smooth ramp: detail at every scale. Alpha 0.7.
RgbaImage detailed_image(std::size_t w, std::size_t h) {
  RgbaImage img = new_image(w, h);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      float* p = img.row(y) + 4 * x;
      const double ramp = 0.05 + 0.6 * static_cast<double>(x) / static_cast<double>(w);
      // Cells 7 wide and 11 high alternate, because their column and row numbers are added before
      // the parity is taken.
      const double stripe = ((x / 7 + y / 11) % 2) ? 0.12 : -0.04;
      // 13 and 17 share no factor, so a row has one dot in every 17 pixels, shifted from row to
      // row.
      const double dot = ((x * 13 + y * 7) % 17 == 0) ? 0.3 : 0.0;
      const double v = std::max(0.0, ramp + stripe + dot);
      p[0] = static_cast<float>(v);
      p[1] = static_cast<float>(v * 0.8);
      p[2] = static_cast<float>(v * 0.6 + 0.02);
      p[3] = 0.7f;
    }
  return img;
}

TEST(Structure, RadiiFollowThePictureSize) {
  struct Case {
    std::size_t long_side;
    StructureRadii full, preview;
  };
  // Long side 10 gives the radii of 1000, and 20000 those of 8000, so both ends have a limit. In
  // no row are the preview radii larger than the full ones.
  const Case cases[] = {
      {1000, {1, 2, 8}, {1, 2, 6}},    {3000, {1, 5, 15}, {1, 3, 11}},   {6000, {2, 9, 30}, {2, 6, 22}},
      {8000, {3, 10, 33}, {2, 7, 24}}, {20000, {3, 10, 33}, {2, 7, 24}}, {10, {1, 2, 8}, {1, 2, 6}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(structure_radii(c.long_side, true), c.full) << c.long_side;
    EXPECT_EQ(structure_radii(c.long_side, false), c.preview) << c.long_side;
  }
}

TEST(Structure, SettingsFromTheStepAndFromDetailBoost) {
  EXPECT_EQ(structure_params({}), StructureParams{});
  // A value outside 0 to 100 is clamped, one that is not finite becomes 0, a missing one takes its
  // default and an unknown key is ignored.
  const StructureParams p = structure_params(
      {{"structure", kNaN}, {"fineDetail", 150.0}, {"strength", -4.0}, {"largeDetail", kInf}, {"other", 3.0}});
  EXPECT_EQ(p.structure, 0.0);  // not finite: 0, not the default
  EXPECT_EQ(p.fine_detail, 100.0);
  EXPECT_EQ(p.strength, 0.0);
  EXPECT_EQ(p.large_detail, 0.0);
  EXPECT_EQ(p.medium_detail, 38.0);

  // The dispatch's defaults: amount 50, fine 50, haloProtection 75.
  const StructureParams d = local_contrast_params(50.0, {{"amount", 50.0}, {"fine", 50.0}, {"haloProtection", 75.0}});
  EXPECT_EQ(d, (StructureParams{55.0, 50.0, 45.0, 22.5, 75.0, 75.0, 50.0, 55.0}));
  // 55 is the floor for halo protection here: 20 is raised to it, and a value that is not a number
  // ends there too.
  EXPECT_EQ(local_contrast_params(0.0, {{"haloProtection", 20.0}}).halo_protection, 55.0);
  EXPECT_EQ(local_contrast_params(0.0, {{"haloProtection", kNaN}}).halo_protection, 55.0);
  EXPECT_EQ(local_contrast_params(0.0, {}).fine_detail, 0.0);
  EXPECT_EQ(local_contrast_params(kNaN, {}).structure, 0.0);
  EXPECT_EQ(local_contrast_params(500.0, {}).structure, 100.0);
}

// Either setting at 0 turns the effect off, but channels are still clamped to 0..1, and a pixel
// with luma above 1 is scaled down first.
TEST(Structure, ZeroAmountKeepsColoursAndTamesOverRangePixels) {
  RgbaImage img = detailed_image(40, 30);
  img.pixels[0] = 3.0f;  // luma above 1
  img.pixels[1] = 2.0f;
  img.pixels[2] = 2.0f;
  img.pixels[3] = 1.5f;
  img.pixels[4 * 5 + 0] = -0.5f;
  for (const char* key : {"structure", "strength"}) {
    StructureParams p;
    (key == std::string("structure") ? p.structure : p.strength) = 0.0;
    const auto out = apply_structure(img, p, {});
    ASSERT_TRUE(out);
    // Pixel 0 has luma above 1 and is checked below; the others are just clamped, the −0.5 in
    // pixel 5 to 0.
    for (std::size_t i = 1; i < img.pixel_count(); ++i)
      for (std::size_t c = 0; c < 4; ++c)
        ASSERT_EQ(out->pixels[4 * i + c], static_cast<float>(clamp01(img.pixels[4 * i + c]))) << key << i;
    const double Y = pixel_luma(img.pixels.data());
    // With luma weights that add up to 1, Y lies between 2 and 3, so k is between 1/3 and 1/2 and
    // the 0.25 floor is not reached. Red, 3k, ends at the clamp to 1; green, 2k, stays below it
    // and shows the scaling.
    const double k = std::max(1.0 / Y, 0.25);
    EXPECT_FLOAT_EQ(out->pixels[0], static_cast<float>(clamp01(3.0 * k)));
    EXPECT_FLOAT_EQ(out->pixels[1], static_cast<float>(clamp01(2.0 * k)));
    EXPECT_EQ(out->pixels[3], 1.0f);
  }
}

TEST(Structure, FlatPicturesStayAndEdgesGainContrast) {
  RgbaImage flat = new_image(30, 20);
  for (std::size_t i = 0; i < flat.pixel_count(); ++i)
    for (std::size_t c = 0; c < 4; ++c) flat.pixels[4 * i + c] = c == 3 ? 1.0f : 0.3f;
  const auto same = apply_structure(flat, {}, {});
  ASSERT_TRUE(same);
  for (std::size_t i = 0; i < same->pixels.size(); ++i) ASSERT_NEAR(same->pixels[i], flat.pixels[i], 1e-6);

  // A vertical edge between 0.2 and 0.5: the bright side brightens next to it, the dark side darkens.
  RgbaImage edge = new_image(40, 10);
  for (std::size_t y = 0; y < 10; ++y)
    for (std::size_t x = 0; x < 40; ++x)
      for (std::size_t c = 0; c < 4; ++c) edge.row(y)[4 * x + c] = c == 3 ? 1.0f : (x < 20 ? 0.2f : 0.5f);
  const auto out = apply_structure(edge, {}, {});
  ASSERT_TRUE(out);
  EXPECT_LT(out->row(5)[4 * 19], 0.2f);
  EXPECT_GT(out->row(5)[4 * 20], 0.5f);
  // Far from the edge nothing changes.
  EXPECT_NEAR(out->row(5)[0], 0.2f, 1e-6);
  // Both outer columns are 20 pixels from the nearest column of the other brightness, beyond the
  // largest radius of 8 that a small picture gets.
  EXPECT_NEAR(out->row(5)[4 * 39], 0.5f, 1e-6);
}

TEST(Structure, RatioLimitsBlackPixelsAndProtections) {
  // A near-black dot in a white field: a ratio of at most 4; a black pixel gets d added.
  RgbaImage img = new_image(21, 21);
  for (std::size_t i = 0; i < img.pixel_count(); ++i)
    for (std::size_t c = 0; c < 4; ++c) img.pixels[4 * i + c] = 1.0f;
  float* dot = img.row(10) + 4 * 10;
  dot[0] = dot[1] = dot[2] = 0.01f;
  // The first five settings are at full strength and the three protections are off, so they do not
  // hold the change back.
  StructureParams strong{100, 100, 100, 100, 100, 0, 0, 0};
  const auto out = apply_structure(img, strong, {});
  ASSERT_TRUE(out);
  const float* o = out->row(10) + 4 * 10;
  // 0.01 / 4 = 0.0025 and 0.01 × 4 = 0.04, with 0.1 % of room for float rounding.
  EXPECT_GE(o[0], 0.0025f * 0.999f);
  EXPECT_LE(o[0], 0.04f * 1.001f);
  // A red pixel of luma at most 0.0001 in a black field: d is added to every channel, so green
  // and blue rise from 0 (a ratio would have kept them there).
  RgbaImage night = new_image(21, 21);
  for (std::size_t i = 0; i < night.pixel_count(); ++i) night.pixels[4 * i + 3] = 1.0f;
  night.row(10)[4 * 10] = 0.0003f;
  const auto lifted = apply_structure(night, strong, {});
  ASSERT_TRUE(lifted);
  EXPECT_GT(lifted->row(10)[4 * 10 + 1], 0.0f);
  EXPECT_EQ(lifted->row(10)[4 * 10 + 1], lifted->row(10)[4 * 10 + 2]);
  EXPECT_FLOAT_EQ(lifted->row(10)[4 * 10] - 0.0003f, lifted->row(10)[4 * 10 + 1]);

  // Full highlight protection: white pixels (Y = 1) keep their value; full shadow protection:
  // black pixels stay black even when d would lift them.
  StructureParams guarded = strong;
  guarded.highlight_protection = 100;
  const auto hp = apply_structure(img, guarded, {});
  ASSERT_TRUE(hp);
  for (std::size_t i = 0; i < img.pixel_count(); ++i)
    if (img.pixels[4 * i] == 1.0f) {
      ASSERT_EQ(hp->pixels[4 * i], 1.0f) << i;
    }

  RgbaImage dark = new_image(21, 21);
  for (std::size_t i = 0; i < dark.pixel_count(); ++i) dark.pixels[4 * i + 3] = 1.0f;
  float* bright = dark.row(10) + 4 * 10;
  bright[0] = bright[1] = bright[2] = 0.9f;
  StructureParams sp = strong;
  sp.shadow_protection = 100;
  const auto shadows = apply_structure(dark, sp, {});
  ASSERT_TRUE(shadows);
  for (std::size_t i = 0; i < dark.pixel_count(); ++i)
    if (dark.pixels[4 * i] == 0.0f) {
      ASSERT_EQ(shadows->pixels[4 * i], 0.0f) << i;
    }
}

TEST(Structure, HaloProtectionDampsCoarseBands) {
  RgbaImage img = detailed_image(64, 48);
  // Fine detail is 0, so the change comes from the coarser bands.
  StructureParams off{100, 0, 100, 100, 100, 0, 0, 0};
  StructureParams on = off;
  on.halo_protection = 100;
  const auto a = apply_structure(img, off, {});
  const auto b = apply_structure(img, on, {});
  ASSERT_TRUE(a && b);
  double change_off = 0.0, change_on = 0.0;
  for (std::size_t i = 0; i < img.pixels.size(); ++i) {
    change_off += std::fabs(a->pixels[i] - img.pixels[i]);
    change_on += std::fabs(b->pixels[i] - img.pixels[i]);
  }
  // Full protection must take away more than a fifth of the summed change, not just reduce it a
  // little.
  EXPECT_LT(change_on, 0.8 * change_off);
}

TEST(Structure, RegionRenderMatchesTheWholePicture) {
  const RgbaImage whole_image = detailed_image(480, 320);
  for (const bool full_size : {false, true}) {
    RenderContext whole_ctx;
    whole_ctx.full_size = full_size;
    const auto whole = apply_structure(whole_image, {}, whole_ctx);
    ASSERT_TRUE(whole);
    // A rectangle with 40 pixels of surrounding picture, inside and at the picture's corner.
    for (const PixelRect r : {PixelRect{100, 60, 200, 150}, PixelRect{0, 0, 160, 120}}) {
      const RgbaImage part = crop_image(whole_image, r.x, r.y, r.width, r.height);
      RenderContext ctx;
      ctx.full_size = full_size;
      // Gives the effect the full size and the crop's offset, so that it can work from 480 × 320
      // and not from the crop's own size.
      ctx.region = Region{480, 320, r.x, r.y};
      const auto out = apply_structure(part, {}, ctx);
      ASSERT_TRUE(out);
      // Pixels within 40 of a cut edge may lack neighbours the whole picture had, so they are
      // skipped. Where the crop starts at the picture's own edge nothing is missing and the
      // comparison begins at 0: the second rectangle compares columns 0 to 119.
      const std::size_t m = 40;
      for (std::size_t y = r.y ? m : 0; y < r.height - m; ++y)
        for (std::size_t x = r.x ? m : 0; x < r.width - m; ++x)
          for (std::size_t c = 0; c < 4; ++c)
            ASSERT_EQ(out->row(y)[4 * x + c], whole->row(r.y + y)[4 * (r.x + x) + c]) << x << "," << y;
    }
  }
}

TEST(Structure, CancelAndTheTwoEntryPoints) {
  const RgbaImage img = detailed_image(40, 30);
  CancelFlag flag{true};
  RenderContext ctx;
  ctx.cancel = &flag;
  // The flag is set before the call, so no picture may come back, not even a partial one.
  EXPECT_FALSE(apply_structure(img, {}, ctx).has_value());

  // The pipeline's step and the filter with equivalent settings give the same picture.
  StepDto structure{"core.structure",
                    {{"structure", 55.0},
                     {"fineDetail", 50.0},
                     {"mediumDetail", 45.0},
                     {"largeDetail", 22.5},
                     {"strength", 75.0},
                     {"haloProtection", 75.0},
                     {"highlightProtection", 50.0},
                     {"shadowProtection", 55.0}}};
  // With no values given, the dispatch fills in amount 50, fine 50 and halo protection 75, which
  // map to the eight numbers above.
  StepDto boost{"filter.detail-boost", {}};
  EXPECT_TRUE(is_supported("core.structure"));
  EXPECT_TRUE(is_supported("filter.detail-boost"));
  const auto a = render_recipe(img, std::vector{structure}, {}, nullptr);
  const auto b = render_recipe(img, std::vector{boost}, {}, nullptr);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->pixels, b->pixels);
  // Without this, two steps that both did nothing would pass the equality.
  EXPECT_NE(a->pixels, img.pixels);
}

}  // namespace
}  // namespace lq::core

/*
 * Checks the landscape filters on a small synthetic scene of bright sky, green field and dark
 * patch. Each filter weights its effect by colour, sky likelihood or nearness, so the tests
 * compare the pixels that should stay put with those that should move. Without AI maps the weights
 * come from the picture and its height in the frame; with maps they are sampled from the maps,
 * through the warp if one is set. Unchanged pixels are compared with a small tolerance.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "lq/core/aimaps.h"
#include "lq/core/filters.h"
#include "lq/core/filters/landscape.h"
#include "lq/core/gamma.h"
#include "lq/core/testing/pictures.h"
#include "lq/core/testing/synthetic_maps.h"
#include "lq/core/portrait/warp.h"

namespace lq::core {
namespace {

using testing::from_gamma;

// Bright sky at the top, a green field below, a dark patch in the sky.
RgbaImage landscape(std::size_t w, std::size_t h) {
  // Needs h of at least 2, because v divides by h - 1. The patch uses integer quarters, so a 32 x
  // 40 scene has it in columns 0-7 and rows 0-9.
  RgbaImage img = new_image(w, h);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      float* p = img.row(y) + x * 4;
      const double v = double(y) / double(h - 1);
      if (v < 0.5) {
        const bool dark = x < w / 4 && y < h / 4;
        p[0] = dark ? 0.02f : float(0.35 + 0.3 * v + 0.05 * std::sin(x * 0.7));
        p[1] = dark ? 0.02f : float(0.5 + 0.2 * v);
        p[2] = dark ? 0.03f : float(0.85 - 0.1 * v);
      } else {
        p[0] = float(0.08 + 0.04 * std::sin(x * 1.3));
        p[1] = float(0.3 + 0.1 * std::cos(y * 0.9));
        p[2] = 0.05f;
      }
      p[3] = 1.0f;
    }
  return img;
}

// Largest channel difference, alpha included, over rows y0 up to but not including y1. Both images
// must have the same width and contain those rows.
float max_difference_rows(const RgbaImage& a, const RgbaImage& b, std::size_t y0, std::size_t y1) {
  float d = 0.0f;
  for (std::size_t y = y0; y < y1; ++y)
    for (std::size_t i = 0; i < a.width * 4; ++i) d = std::max(d, std::fabs(a.row(y)[i] - b.row(y)[i]));
  return d;
}

TEST(GreenHarmony, ChangesOnlyGreens) {
  // grey, nearly grey green, sky blue, skin, and a saturated green at hue 105
  const std::vector<Rgb> colours = {{0.5, 0.5, 0.5},
                                    {0.47, 0.5, 0.47},
                                    {0.4, 0.6, 0.9},
                                    {0.8, 0.6, 0.45},
                                    {0.35, 0.7, 0.175}};
  // One pixel per colour, converted from gamma values to the linear values the filters take. The
  // first four pixels fill floats 0-15 and the green starts at 16.
  const RgbaImage in = from_gamma(colours);
  const auto out = run_filter_step("filter.green-harmony", in, {{"strength", 100}, {"warmth", 100}, {"mute", 100}}, {});
  ASSERT_TRUE(out);
  for (std::size_t i = 0; i < 16; ++i) EXPECT_NEAR(out->pixels[i], in.pixels[i], 2e-5) << i;
  // The green turns warmer and quieter at its own gamma luma.
  const float* g = out->pixels.data() + 16;
  const Rgb got{to_gamma(g[0]), to_gamma(g[1]), to_gamma(g[2])};
  // Red was 0.35, so exceeding 0.4 is the warming; the shrinking gap between green and blue is the
  // muting. Equal luma shows that neither is paid for with brightness.
  EXPECT_GT(got.r, 0.4);
  EXPECT_LT(got.g - got.b, 0.7 - 0.175);
  EXPECT_NEAR(luma(got.r, got.g, got.b), luma(0.35, 0.7, 0.175), 2e-4);
}

// With an empty context the sky weight has to be estimated from height and brightness. In 40 rows,
// row 23 is at v = 23 / 39 = 0.59 and row 24 at 0.615, which is where the 0.6 limit falls.
TEST(SkyEnhance, WithoutMapsTouchesOnlyBrightUpperPixels) {
  const RgbaImage in = landscape(32, 40);
  const auto out = run_filter_step("filter.sky-enhance", in, {{"exposure", 60}, {"saturation", 80}, {"warmth", 50}},
                                   {});
  ASSERT_TRUE(out);
  // v >= 0.6 carries no sky weight: rows 24 and below only pass the gamma round trip.
  EXPECT_LE(max_difference_rows(*out, in, 24, 40), 2e-5f);
  // The dark patch in the sky is not sky either.
  EXPECT_NEAR(out->row(2)[0], in.row(2)[0], 2e-5);
  // The bright sky does change.
  EXPECT_GT(max_difference_rows(*out, in, 0, 6), 0.01f);
}

// Row 14 has v = 14 / 39 = 0.359 and nearness 0.331, below 0.35; row 15 already reaches 0.362, so
// the unchanged range ends before it.
TEST(Atmosphere, WithoutHazeOrCoolnessOnlyTheNearPartChanges) {
  const RgbaImage in = landscape(32, 40);
  const auto out = run_filter_step("filter.atmosphere", in,
                                   {{"punch", 100}, {"nearColor", 100}, {"haze", 0}, {"coolness", 0}}, {});
  ASSERT_TRUE(out);
  // Nearness 1.2 v - 0.1 stays at or below split - 0.15 = 0.35 down to v = 0.375 (row 14).
  EXPECT_LE(max_difference_rows(*out, in, 0, 15), 2e-5f);
  // Without this the test would also pass for a filter that does nothing.
  EXPECT_GT(max_difference_rows(*out, in, 30, 40), 0.001f);
  // Haze lightens the far part (here the dark patch, far and not sky) toward the haze colour;
  // negative haze darkens it.
  const auto hazy = run_filter_step("filter.atmosphere", in, {{"punch", 0}, {"nearColor", 0}, {"haze", 100}}, {});
  const auto clear = run_filter_step("filter.atmosphere", in, {{"punch", 0}, {"nearColor", 0}, {"haze", -100}}, {});
  ASSERT_TRUE(hazy && clear);
  // Pixel 0 of row 5 lies in the dark patch. Its blue starts at 0.03, which leaves room to rise
  // under haze and to fall when haze is negative.
  EXPECT_GT(hazy->row(5)[2], in.row(5)[2] + 0.1f);
  EXPECT_LT(clear->row(5)[2], in.row(5)[2]);
}

TEST(LightPollution, NeverBrightensNorDropsBelowFifteenPercent) {
  RgbaImage in = landscape(48, 36);
  // an orange glow rising toward the bottom of the sky
  for (std::size_t y = 0; y < 18; ++y)
    for (std::size_t x = 0; x < in.width; ++x) {
      // The sky half of a 36-row scene is rows 0-17, so the glow stays out of the field. It peaks
      // at row 17 with 0.34 more red and 0.17 more green.
      in.row(y)[x * 4 + 0] += float(0.02 * y);
      in.row(y)[x * 4 + 1] += float(0.01 * y);
    }
  for (double neutral : {0.0, 100.0}) {
    const auto out = run_filter_step("filter.light-pollution", in, {{"strength", 100}, {"neutralize", neutral}}, {});
    ASSERT_TRUE(out);
    bool changed = false;
    for (std::size_t i = 0; i < in.pixels.size(); ++i) {
      if (i % 4 == 3) continue;
      const float before = std::min(in.pixels[i], 1.0f);
      // Darkening only is a strict bound without tolerance, while the floor of 15 percent allows
      // 1e-7 for float rounding.
      EXPECT_LE(out->pixels[i], before) << i;
      EXPECT_GE(out->pixels[i], 0.15f * in.pixels[i] - 1e-7f) << i;
      changed |= out->pixels[i] < before - 1e-4f;
    }
    // An untouched picture would satisfy both bounds, so some visible darkening is required as
    // well.
    EXPECT_TRUE(changed) << neutral;
  }
  const std::vector<double> model = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.2, 0.1, 0.4, 0.3};
  const auto floor = pollution_floor(model, 0.25);
  // Of the last four model entries, the first three belong to the channels and the fourth is
  // shared. At 0.25 the red floor is 0.15 + 0.075 = 0.225 and the blue one 0.3 + 0.075 = 0.375.
  EXPECT_DOUBLE_EQ(floor[0], 0.2 * 0.75 + 0.3 * 0.25);
  EXPECT_DOUBLE_EQ(floor[2], 0.4 * 0.75 + 0.3 * 0.25);
}

TEST(WeightPlanes, FallbacksMapsAndWarp) {
  const RgbaImage img = landscape(10, 11);
  const Region frame{20, 21, 10, 10};  // the lower right quarter of a 20 x 21 picture
  const Floats near = ai_weight_plane(img, {}, frame, WeightKind::nearness);
  // Positions are measured in the whole picture, not in the tile: the tile's first row is row 10
  // of 21, so v = 10 / 20 = 0.5 and nearness is 0.5. Its last row reaches 1.1 and is clamped to 1.
  EXPECT_FLOAT_EQ(near[0], float(clamp01(1.2 * 10.0 / 20.0 - 0.1)));
  EXPECT_FLOAT_EQ(near[10 * 10 + 3], 1.0f);
  const Floats sky = ai_weight_plane(img, {}, {10, 11, 0, 0}, WeightKind::sky);
  EXPECT_EQ(sky[10 * 8], 0.0f);  // v >= 0.6
  EXPECT_EQ(sky[0], 0.0f);       // dark patch
  EXPECT_GT(sky[9], 0.5f);       // bright top

  AiMaps maps = testing::blank_maps(8, 8);
  testing::set_depth(maps, testing::ramp_x_plane(8, 8), testing::constant_plane(8, 8, 0.75f));
  RenderContext with_maps;
  with_maps.ai_maps = &maps;
  const Floats mapped = ai_weight_plane(img, with_maps, frame, WeightKind::nearness);
  // Index 37 is column 7, row 3 of the tile, sampled at (17 / 19, 13 / 20). Dividing by size minus
  // one puts the last pixel, index 109, exactly at (1, 1).
  for (std::size_t i : {0u, 37u, 109u})
    EXPECT_FLOAT_EQ(mapped[i],
                    float(ai_map_weight(maps, ai_kind::depth, (10.0 + i % 10) / 19.0, (10.0 + i / 10) / 20.0)));
  EXPECT_FLOAT_EQ(ai_weight_plane(img, with_maps, frame, WeightKind::sky)[5], 0.75f);

  WarpModel warp;
  warp.strokes.push_back(PushStroke{0.6, 0.7, 0.8, 0.7, 0.3});
  // The context keeps a pointer, so the warp model must stay alive while it is used.
  with_maps.warp = &warp;
  const Floats warped = ai_weight_plane(img, with_maps, frame, WeightKind::nearness);
  bool moved = false;
  for (std::size_t i = 0; i < warped.size(); ++i) {
    const double u = (10.0 + i % 10) / 19.0, v = (10.0 + i / 10) / 20.0;
    // The map is read where the warped pixel came from, so the weights follow the picture content
    // that the stroke has moved.
    const auto [su, sv] = warp_source_point(warp, u, v);
    EXPECT_FLOAT_EQ(warped[i], float(ai_map_weight(maps, ai_kind::depth, su, sv)));
    moved |= warped[i] != mapped[i];
  }
  // Guards against a stroke that misses this tile, for which warped and unwarped weights would
  // agree trivially.
  EXPECT_TRUE(moved);
}

TEST(LandscapeFilters, ConstantPlanesBlurToThemselvesAndCancelledBlursStop) {
  // The weights are all zero on purpose: a weighted average has nothing to divide by there, yet
  // the blur must still return the plane's own 0.4.
  const std::vector<float> values(60, 0.4f), weights(60, 0.0f);
  const auto blurred = sky_weighted_blur(values, weights, 10, 6, 3.0, {});
  ASSERT_TRUE(blurred);
  for (float v : *blurred) EXPECT_NEAR(v, 0.4f, 1e-6);
  CancelFlag flag{true};
  RenderContext cancelled;
  cancelled.cancel = &flag;
  for (const char* id : {"filter.sky-enhance", "filter.atmosphere"}) {
    // The flag is already raised when apply_filter is called directly, so these filters have to
    // notice it themselves and return an error instead of a partly processed picture.
    const auto out = apply_filter(id, landscape(12, 10), {}, cancelled);
    EXPECT_FALSE(out.has_value()) << id;
  }
}

}  // namespace
}  // namespace lq::core

/*
 * Checks the search for a waterline in a picture, the Gaussian blur pieces, and the reflection
 * filter that changes the picture below a line. The filter tests build a full parameter set with
 * water_params() and call the filter through reflect(), which also hands it a way to compute a
 * luma plane. Flat grey pictures are used where the result can be worked out by hand, and the
 * mirrored scene where real content is needed. Further tests cover the stored haze grid that a
 * tiled render replays, extreme parameters and cancellation.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <string>

#include "lq/core/gamma.h"
#include "lq/core/filters.h"
#include "lq/core/restore/water.h"
#include "lq/core/tiles.h"
#include "lq/testing/images.h"

namespace lq::core {
namespace {

using lq::images::flat;
using lq::images::mirrored_scene;

TEST(Waterline, AMirroredSceneGivesItsLineAndScore) {
  const auto line = detect_waterline(mirrored_scene(0.9));
  ASSERT_TRUE(line);
  // The position is a fraction of the height: row 50 of 90.
  EXPECT_DOUBLE_EQ(line->position, 50.0 / 90.0);
  EXPECT_GT(line->score, 0.99);
  // A reflection brighter than the scene scores less: brightness 0.7 times energy 0.895.
  const auto brighter = detect_waterline(mirrored_scene(1.1));
  ASSERT_TRUE(brighter);
  EXPECT_DOUBLE_EQ(brighter->position, 50.0 / 90.0);
  EXPECT_NEAR(brighter->score, 0.63, 0.02);
}

TEST(Waterline, SmallFlatOrShortPicturesGiveNothing) {
  EXPECT_FALSE(detect_waterline(flat(120, 90, 0.4f)));
  for (auto [w, h] : {std::pair<std::size_t, std::size_t>{7, 100}, {100, 15}, {1, 1}, {1, 400}, {400, 1}})
    EXPECT_FALSE(detect_waterline(flat(w, h, 0.4f)));
  // A working height below 20 leaves no row a half-window of 6, whatever the content.
  RgbaImage low = mirrored_scene(0.9);
  // Rows 40 to 58 still contain the mirror line at row 50, so it is the height of 19 that gives no
  // result, not a lack of content.
  EXPECT_FALSE(detect_waterline(crop_image(low, 0, 40, 120, 19)));
}

TEST(Waterline, BlurPiecesFollowTheGaussianRecipe) {
  const auto taps = gaussian_taps(0.5);
  ASSERT_EQ(taps.size(), 5u);  // r = max(1, ceil(1.5)) = 2
  double sum = 0.0;
  for (double t : taps) sum += t;
  EXPECT_NEAR(sum, 1.0, 1e-15);
  // A NaN sigma falls back to the smallest radius, 1, which gives 2 x 1 + 1 = 3 taps.
  EXPECT_EQ(gaussian_taps(std::nan("")).size(), 3u);
  // An impulse blurred only along columns stays in its column.
  std::vector<float> plane(7 * 9, 0.0f);
  // Row 4, column 3 of a plane 7 wide and 9 high, far enough from the borders that edge handling
  // plays no part in the two checks.
  plane[4 * 7 + 3] = 1.0f;
  // The horizontal sigma is tiny but not zero: its side taps underflow to exactly 0, which is why
  // the neighbour in the row can be compared with 0 exactly.
  const Floats out = blur_xy(plane, 7, 9, 1e-9, 1.0);
  EXPECT_EQ(out[4 * 7 + 2], 0.0f);
  EXPECT_GT(out[3 * 7 + 3], 0.0f);
}

// ---- reflection ---------------------------------------------------------------------------

ParamMap water_params(std::map<std::string, double> values) {
  ParamMap raw;
  for (auto& [k, v] : values) raw[k] = v;
  // Resolving against the filter's own definitions supplies the parameters a test leaves out, so
  // an empty map means the defaults.
  return resolve_filter_parameters(*filter_parameter_defs("filter.water-reflection"), raw);
}

FilterResult reflect(const RgbaImage& img, const ParamMap& p, const RenderContext& ctx = {}) {
  return apply_water_reflection(img, param_getter(p), ctx,
                                [](const RgbaImage& im) { return Plane(im.width, im.height, luma_plane(im)); });
}

TEST(WaterReflection, DefaultsLeaveTheSceneAboveTheLineAndFadeInBelow) {
  RgbaImage img = mirrored_scene(0.9);
  // One sample above the range, placed above the line, shows that even the untouched part is
  // limited to 1. The row loop below therefore starts at index 1 in row 0.
  img.pixels[0] = 1.5f;
  auto out = reflect(img, water_params({}));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->pixels[0], 1.0f);
  for (std::size_t y = 0; y <= 54; ++y)  // Y <= 0.6 H
    for (std::size_t i = y == 0 ? 1 : 0; i < 120 * 4; ++i) ASSERT_EQ(out->row(y)[i], img.row(y)[i]) << y;
  bool changed = false;
  for (std::size_t i = 0; i < 120 * 4; ++i) changed |= out->row(80)[i] != img.row(80)[i];
  EXPECT_TRUE(changed);
}

TEST(WaterReflection, NeutralSettingsOnlyRoundTripAndClearLiftsTheHaze) {
  const RgbaImage grey = flat(80, 60, 0.5f);
  // Brightness is not named here, so it stays at its default.
  auto same = reflect(grey, water_params({{"clear", 0}, {"clarity", 0}, {"saturation", 0}}));
  ASSERT_TRUE(same);
  // The tolerance allows for the conversion there and back; these pixels are processed, unlike
  // those above the line, which are compared exactly.
  for (std::size_t i = 0; i < grey.pixels.size(); ++i) ASSERT_NEAR(same->pixels[i], grey.pixels[i], 1e-4);

  auto cleared = reflect(grey, water_params({{"clear", 100}, {"clarity", 0}, {"saturation", 0}, {"position", 20}}));
  ASSERT_TRUE(cleared);
  // Haze 0.8 x 0.5 = 0.4 everywhere: (0.5 − 0.4) / 0.6 at full edge weight.
  EXPECT_NEAR(cleared->row(50)[40 * 4], 0.1 / 0.6, 2e-4);
  EXPECT_EQ(cleared->row(50)[40 * 4 + 3], 1.0f);
  // Position 20 puts the line at row 12 of 60, so row 5 lies above it and keeps its exact value.
  EXPECT_EQ(cleared->row(5)[40 * 4], 0.5f);

  // Position 100 leaves everything; position 0 reaches every row but the first.
  auto none = reflect(grey, water_params({{"position", 100}, {"clear", 100}}));
  ASSERT_TRUE(none);
  // Exact equality, although clear is at 100: with nothing below the line the pixels do not even
  // go through the conversion.
  EXPECT_EQ(none->pixels, grey.pixels);
}

TEST(WaterReflection, RotationTiltsTheLineAboutTheCentreColumn) {
  const RgbaImage grey = flat(200, 100, 0.5f);
  auto out = reflect(grey, water_params({{"rotation", 30}, {"position", 50}, {"clear", 100}}));
  ASSERT_TRUE(out);
  // 20 rows below the set position: reached on the left, still above the line on the right.
  EXPECT_LT(out->row(70)[10 * 4], 0.45f);
  EXPECT_EQ(out->row(70)[190 * 4], 0.5f);
}

TEST(WaterReflection, HazeGridSizesAndAMalformedReplayedSlotIsNotUsed) {
  // The grid is one flat vector: width, height, then the cells. The longer side gets 64 cells and
  // the other its share, 50 x 64 / 100 = 32.
  auto g = haze_grid(flat(100, 50, 0.3f));
  EXPECT_EQ(g[0], 64.0);
  EXPECT_EQ(g[1], 32.0);
  EXPECT_EQ(g.size(), 2u + 64 * 32);
  EXPECT_NEAR(g[2 + 100], 0.3, 1e-7);
  g = haze_grid(flat(1000, 10, 0.3f));
  EXPECT_EQ(g[0], 64.0);
  // The share would be 10 x 64 / 1000 = 0.64 cells, so the lower limit of 2 applies.
  EXPECT_EQ(g[1], 2.0);
  g = haze_grid(flat(1, 1, 0.3f));
  EXPECT_EQ(g.size(), 2u + 64 * 64);

  // Several entries have a cell count that fits their sides, so counting alone would accept them:
  // 1 x 4 and -2 x -2 both come with four cells. The others are too short, fractional, NaN, or so
  // large that the product of the sides overflows.
  for (const std::vector<double>& bad : std::vector<std::vector<double>>{{},
                                                                         {2.0},
                                                                         {1.0, 4.0, 0, 0, 0, 0},
                                                                         {2.0, 2.0, 0.1},
                                                                         {2.5, 2.0, 0, 0, 0, 0},
                                                                         {1e300, 1e300, 0, 0},
                                                                         {std::nan(""), 2.0, 0, 0, 0, 0},
                                                                         {-2.0, -2.0, 0, 0, 0, 0}})
    EXPECT_FALSE(is_haze_grid(bad));
  EXPECT_TRUE(is_haze_grid(std::vector<double>{2.0, 3.0, 0, 0, 0, 0, 0, 0}));

  // A replay whose slot holds a broken grid measures the tile itself.
  const RgbaImage grey = flat(80, 60, 0.5f);
  const ParamMap p = water_params({{"clear", 100}, {"position", 20}});
  auto plain = reflect(grey, p);
  TileCache cache(1.0, nullptr, nullptr);
  // The slot announces 64 x 64 cells but holds one. It is stored before begin_tile() so that the
  // tile finds something to replay. Had its 0.9 been used, the result would differ from the plain
  // render.
  cache.stats.lock()->push_back({64.0, 64.0, 0.9});
  begin_tile(cache);
  RenderContext ctx;
  ctx.tile_cache = &cache;
  auto replayed = reflect(grey, p, ctx);
  ASSERT_TRUE(plain && replayed);
  EXPECT_EQ(replayed->pixels, plain->pixels);
}

TEST(WaterReflection, AnyParametersAndTinyPicturesGiveFiniteValuesAndACancelledBlurStops) {
  for (auto [w, h] : {std::pair<std::size_t, std::size_t>{1, 1}, {1, 30}, {30, 1}})
    for (double v : {-1e300, 0.0, 1e300, std::nan("")}) {
      const ParamMap p = water_params({{"position", v},
                                       {"rotation", v},
                                       {"clear", v},
                                       {"brightness", v},
                                       {"clarity", -v},
                                       {"saturation", v},
                                       {"feather", v}});
      auto out = reflect(flat(w, h, 0.7f), p);
      ASSERT_TRUE(out);
      for (float x : out->pixels) ASSERT_TRUE(std::isfinite(x));
    }
  std::atomic<bool> stop{true};
  RenderContext ctx;
  ctx.cancel = &stop;
  EXPECT_FALSE(reflect(flat(40, 40, 0.5f), water_params({{"clarity", 50}}), ctx));
  // Without clarity there is no blur to notice the flag, so the filter finishes although
  // cancellation is already set.
  EXPECT_TRUE(reflect(flat(40, 40, 0.5f), water_params({{"clarity", 0}}), ctx));
}

}  // namespace
}  // namespace lq::core

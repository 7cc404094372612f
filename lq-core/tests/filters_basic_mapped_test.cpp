/*
 * Checks the filters that do no pixel work of their own but translate their parameters into
 * core.basic values. Raw parameters are first resolved against the filter's definitions, then
 * basic_mapped_pairs turns them into key and value pairs, and core.basic renders those. The tests
 * follow that path: the table pins the pairs, the next test compares rendered bytes with a direct
 * core.basic render, and the rest cover defaults, odd pair lists and the recipe pipeline with
 * opacity, unknown ids and cancellation.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "lq/core/basic.h"
#include "lq/core/filters.h"
#include "lq/core/pipeline.h"
#include "lq/testing/images.h"

namespace lq::core {
namespace {

using lq::images::ramps;

// One table row: raw parameters for a filter and the pairs expected from them. The order of pairs
// matters, since the test compares them index by index. For example, midnight at strength 75
// expects temperature -37.5, which is -0.5 per unit of strength, while its glow of 5 passes
// through unchanged.
struct MappedCase {
  const char* id;
  std::vector<std::pair<std::string, double>> inputs;
  std::vector<std::pair<std::string, double>> pairs;
};

// Each basic-mapped filter with parameters off their defaults, and the core.basic values it maps to.
// clang-format off
const MappedCase kMappedCases[] = {
    {"filter.exposure",
     {{"exposure", 1.25}, {"contrast", -30.0}, {"highlights", 40.0}, {"shadows", -50.0}, {"whites", 7.0},
      {"blacks", -9.0}},
     {{"exposure", 1.25}, {"contrast", -30.0}, {"highlights", 40.0}, {"shadows", -50.0}, {"whites", 7.0},
      {"blacks", -9.0}}},
    {"filter.white-balance",
     {{"temperature", -35.0}, {"tint", 22.0}},
     {{"temperature", -35.0}, {"tint", 22.0}}},
    {"filter.vibrance",
     {{"vibrance", -12.0}, {"saturation", 64.0}},
     {{"vibrance", -12.0}, {"saturation", 64.0}}},
    {"filter.tone-curve",
     {{"curveHighlights", 11.0}, {"curveLights", -22.0}, {"curveDarks", 33.0}, {"curveShadows", -44.0}},
     {{"curveHighlights", 11.0}, {"curveLights", -22.0}, {"curveDarks", 33.0}, {"curveShadows", -44.0}}},
    {"filter.dehaze",
     {{"amount", -70.0}},
     {{"dehaze", -70.0}}},
    {"filter.sunlight",
     {{"strength", 80.0}, {"brightness", -25.0}},
     {{"temperature", 24.0}, {"glow", 24.0}, {"exposure", -0.15}, {"highlights", -16.0}, {"vibrance", 16.0}}},
    {"filter.reflector",
     {{"strength", 90.0}, {"warmth", 10.0}},
     {{"shadows", 49.50000000000001}, {"fade", 9.0}, {"temperature", 2.5}, {"lum_orange", 13.5}, {"sat_orange", 1.2}}},
    {"filter.vignette",
     {{"amount", 55.0}, {"midpoint", 20.0}, {"roundness", -60.0}, {"feather", 85.0}, {"highlights", 45.0}},
     {{"vignette", 55.0}, {"vignetteMidpoint", 20.0}, {"vignetteRoundness", -60.0}, {"vignetteFeather", 85.0},
      {"vignetteHighlights", 45.0}}},
    {"filter.midnight",
     {{"strength", 75.0}, {"glow", 5.0}},
     {{"temperature", -37.5}, {"exposure", -0.44999999999999996}, {"saturation", -30.0}, {"contrast", 22.5},
      {"glow", 5.0}, {"vignette", -30.0}}},
    {"filter.brilliance",
     {{"vibrance", -40.0}, {"warmth", -80.0}, {"brightness", 55.0}},
     {{"vibrance", -40.0}, {"temperature", -48.0}, {"exposure", 0.44000000000000006}}},
    {"filter.polarizer",
     {{"strength", 100.0}},
     {{"sat_blue", 50.0}, {"lum_blue", -45.0}, {"sat_aqua", 35.0}, {"lum_aqua", -25.0}, {"dehaze", 15.0},
      {"highlights", -20.0}}},
    {"filter.foliage",
     {{"strength", 70.0}, {"yellows", 90.0}},
     {{"sat_green", 42.0}, {"lum_green", -8.4}, {"hue_green", -7.0}, {"sat_yellow", 31.499999999999996},
      {"hue_yellow", -9.0}}},
    {"filter.skylight",
     {{"strength", 65.0}},
     {{"temperature", 22.75}, {"tint", 5.2}, {"sat_orange", 9.75}}},
    {"filter.hdr",
     {{"strength", 85.0}, {"detail", 15.0}},
     {{"highlights", -85.0}, {"shadows", 76.5}, {"clarity", 9.0}, {"texture", 4.5}, {"vibrance", 17.0},
      {"whites", 17.0}, {"blacks", -17.0}}},
    {"filter.dark-contrasts",
     {{"strength", 100.0}, {"brightness", -60.0}, {"contrast", 100.0}, {"saturation", -100.0}},
     {{"contrast", 100.0}, {"highlights", -60.0}, {"clarity", 50.0}, {"saturation", -100.0}, {"blacks", -20.0},
      {"exposure", -0.36}}},
    {"filter.glow",
     {{"glow", 95.0}, {"softness", 65.0}, {"saturation", -15.0}},
     {{"glow", 95.0}, {"clarity", -39.0}, {"saturation", -15.0}, {"contrast", 14.25}}},
    {"filter.haze",
     {{"density", 35.0}, {"coolness", 45.0}},
     {{"dehaze", -28.0}, {"temperature", 18.0}, {"saturation", -10.5}, {"exposure", 0.06999999999999999}}},
    {"filter.grain",
     {{"amount", 12.0}, {"size", 88.0}},
     {{"grain", 12.0}, {"grainSize", 88.0}}},
    {"filter.matte",
     {{"fade", 70.0}, {"warmth", -50.0}},
     {{"fade", 42.0}, {"curveShadows", 42.0}, {"contrast", -17.5}, {"saturation", -17.5}, {"temperature", -25.0}}},
    {"filter.bleach",
     {{"strength", 45.0}, {"contrast", 80.0}},
     {{"saturation", -36.0}, {"contrast", 56.0}, {"clarity", 15.749999999999998}, {"highlights", -9.0}}},
    {"filter.pastel",
     {{"strength", 35.0}},
     {{"exposure", 0.13999999999999999}, {"contrast", -14.0}, {"fade", 17.5}, {"saturation", -10.5},
      {"vibrance", 8.75}, {"curveShadows", 10.5}}},
    {"filter.infrared",
     {{"strength", 100.0}, {"glow", 60.0}},
     {{"saturation", -100.0}, {"lum_green", 100.0}, {"lum_yellow", 85.0}, {"lum_blue", -85.0}, {"lum_aqua", -55.0},
      {"glow", 60.0}, {"contrast", 20.0}}},
};
// clang-format on

ParamMap to_map(const std::vector<std::pair<std::string, double>>& items) {
  ParamMap m;
  // A repeated key keeps its last value here, the opposite of how apply_basic_mapped treats a
  // repeated pair.
  for (const auto& [k, v] : items) m[k] = v;
  return m;
}

// Fills in defaults for missing parameters, as the mapping needs them resolved. The definitions
// are dereferenced unchecked, so the id must be one the catalogue knows.
ParamMap resolved(std::string_view id, const ParamMap& raw) {
  return resolve_filter_parameters(*filter_parameter_defs(id), raw);
}

// What core.basic renders when the given values are set and every other value is at its default.
RgbaImage basic_render(const RgbaImage& image, const ParamMap& values, const RenderContext& ctx) {
  auto out = apply_basic_in_place(image, resolve_basic_parameters(values), ctx);
  // A non-fatal check, as ASSERT cannot be used in a function that returns a value. On failure the
  // input image is returned, so the caller can carry on to its own comparison.
  EXPECT_TRUE(out.has_value());
  return out ? std::move(*out) : image;
}

TEST(BasicMappedFilters, BuildTheTablePairsInOrder) {
  // Adding a row to the table means raising this count too.
  ASSERT_EQ(std::size(kMappedCases), 22u);
  for (const MappedCase& c : kMappedCases) {
    EXPECT_TRUE(is_native_filter(c.id)) << c.id;
    const auto pairs = basic_mapped_pairs(c.id, resolved(c.id, to_map(c.inputs)));
    // Must be fatal: the loop below indexes both lists with the same i.
    ASSERT_EQ(pairs.size(), c.pairs.size()) << c.id;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      EXPECT_EQ(pairs[i].first, c.pairs[i].first) << c.id << " pair " << i;
      // Compares to within a few units in the last place, so a product such as 49.50000000000001
      // need not match to the last bit.
      EXPECT_DOUBLE_EQ(pairs[i].second, c.pairs[i].second) << c.id << " " << c.pairs[i].first;
    }
  }
  // A filter that is not mapped to core.basic gives an empty list, not an error.
  EXPECT_TRUE(basic_mapped_pairs("filter.sharpen", {}).empty());
}

// Runs 2 contexts * 22 filters * 2 parameter sets = 88 comparisons. The empty set matters because
// a filter's defaults can map to values that differ from those of core.basic.
TEST(BasicMappedFilters, RenderExactlyWhatCoreBasicRenders) {
  const RgbaImage image = ramps(24, 16);
  RenderContext whole;
  RenderContext tile;
  // Treats the 24 x 16 picture as a piece of a 96 x 64 one, starting at column 40 and row 24. It
  // fits, ending at column 64 and row 40, and lets results that depend on position be compared
  // too.
  tile.region = Region{96, 64, 40, 24};
  for (const RenderContext* ctx : {&whole, &tile}) {
    for (const MappedCase& c : kMappedCases) {
      for (const ParamMap& raw : {to_map(c.inputs), ParamMap{}}) {
        const auto out = run_filter_step(c.id, image, raw, *ctx);
        ASSERT_TRUE(out.has_value()) << c.id;
        ParamMap values;
        for (const auto& [k, v] : basic_mapped_pairs(c.id, resolved(c.id, raw))) values[std::string(k)] = v;
        const RgbaImage expected = basic_render(image, values, *ctx);
        // Compares bytes rather than floats, so even 0.0 and -0.0 would count as different.
        EXPECT_EQ(std::memcmp(out->pixels.data(), expected.pixels.data(), expected.pixels.size() * sizeof(float)), 0)
            << c.id << (raw.empty() ? " at defaults" : "") << (ctx->region ? " in a tile" : "");
      }
    }
  }
}

TEST(BasicMappedFilters, EdgeCasesOfTheMappings) {
  // Looks up one mapped value for partly given parameters. A missing key is reported as a failure,
  // and the 0.0 returned after it only lets the test go on.
  auto pair_value = [](std::string_view id, const ParamMap& raw, std::string_view key) {
    for (const auto& [k, v] : basic_mapped_pairs(id, resolved(id, raw)))
      if (k == key) return v;
    ADD_FAILURE() << id << " maps no " << key;
    return 0.0;
  };
  EXPECT_EQ(pair_value("filter.infrared", {{"strength", 100}}, "lum_green"), 100);
  // Saturation and contrast are fixed parts of the infrared look: at strength 0 they are the same
  // -100 and 20 as in the table row at strength 100.
  EXPECT_EQ(pair_value("filter.infrared", {{"strength", 0}}, "saturation"), -100);
  EXPECT_EQ(pair_value("filter.infrared", {{"strength", 0}}, "contrast"), 20);
  // Glow is not given, so 20 is its default; strength 0 does not scale it down.
  EXPECT_EQ(pair_value("filter.midnight", {{"strength", 0}}, "glow"), 20);
  EXPECT_DOUBLE_EQ(pair_value("filter.midnight", {{"strength", 100}}, "exposure"), -0.6);
  EXPECT_EQ(pair_value("filter.vignette", {}, "vignetteFeather"), 60);
  // With strength out of the way, the filter's own contrast counts half: -100 becomes -50.
  EXPECT_DOUBLE_EQ(pair_value("filter.dark-contrasts", {{"strength", 0}, {"contrast", -100}}, "contrast"), -50);

  const RgbaImage image = ramps(20, 12);
  // Sunlight at strength 0 and brightness 0 maps everything to the defaults: nothing changes.
  const auto calm = run_filter_step("filter.sunlight", image, {{"strength", 0}, {"brightness", 0}}, {});
  ASSERT_TRUE(calm.has_value());
  EXPECT_EQ(calm->pixels, image.pixels);
  // Exposure & Contrast at its defaults is not neutral.
  const auto exposure = run_filter_step("filter.exposure", image, {}, {});
  ASSERT_TRUE(exposure.has_value());
  EXPECT_NE(exposure->pixels, image.pixels);
}

TEST(BasicMappedFilters, PairListsAreReadLikeRawParameters) {
  const RgbaImage image = ramps(20, 12);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Expected reading, pair by pair: contrast 500 is limited to 100, the unknown key is ignored,
  // the NaN saturation falls back to its default, glow -7 is raised to 0, and of the two exposures
  // the first, 0.5, wins.
  const std::vector<BasicPair> pairs = {{"contrast", 500}, {"notAKey", 40},   {"saturation", nan},
                                        {"exposure", 0.5}, {"exposure", 2.0}, {"glow", -7}};
  const auto out = apply_basic_mapped(image, pairs, {});
  ASSERT_TRUE(out.has_value());
  const RgbaImage expected = basic_render(image, {{"contrast", 100}, {"exposure", 0.5}, {"glow", 0}}, {});
  EXPECT_EQ(out->pixels, expected.pixels);

  // With no pairs the pixels come back exactly equal, with no rounding from a conversion.
  const auto none = apply_basic_mapped(image, {}, {});
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->pixels, image.pixels);
}

TEST(BasicMappedFilters, ThroughThePipeline) {
  const RgbaImage image = ramps(16, 10);
  StepDto step;
  step.effect_id = "filter.midnight";
  step.parameters = {{"strength", 80}, {"maskView", 0}};
  const auto direct = run_filter_step(step.effect_id, image, step.parameters, {});
  ASSERT_TRUE(direct.has_value());
  EXPECT_TRUE(is_supported("filter.midnight"));

  const auto full = render_recipe(image, std::vector<StepDto>{step}, {}, nullptr);
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->pixels, direct->pixels);

  step.opacity = 0.5;
  const auto half = render_recipe(image, std::vector<StepDto>{step}, {}, nullptr);
  ASSERT_TRUE(half.has_value());
  // Opacity is applied by the pipeline after the filter, as a blend of the step's input with its
  // full-strength output; the filter itself does not see it.
  EXPECT_EQ(half->pixels, blend_by_opacity(image.pixels, *direct, 0.5).pixels);

  // An id outside the catalogue fails the render before any work, naming the step.
  StepDto unknown;
  // Differs from a real id only in its capital M, so ids are matched by case. The supported step
  // placed before it does not save the recipe.
  unknown.effect_id = "filter.Midnight";
  const auto refused = render_recipe(image, std::vector<StepDto>{step, unknown}, {}, nullptr);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(std::get<Unsupported>(refused.error()).effect_id, "filter.Midnight");
  EXPECT_FALSE(is_supported("filter.Midnight"));

  // A set cancel flag ends the render at the filter step.
  CancelFlag flag{true};
  RenderContext cancelled;
  cancelled.cancel = &flag;
  const auto stopped = render_recipe(image, std::vector<StepDto>{step}, cancelled, nullptr);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_TRUE(std::holds_alternative<Cancelled>(stopped.error()));
}

}  // namespace
}  // namespace lq::core

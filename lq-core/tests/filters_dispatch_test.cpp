/*
 * Checks the path of a filter step from raw parameters to pixels. Raw values are resolved against
 * the filter's parameter rows, run_filter_step picks the kernel by exact id or returns an error,
 * and render_recipe runs lists of such steps. Errors arrive as a variant, and the tests tell
 * Unsupported from Cancelled, with an unknown id outranking a raised cancel flag. The later tests
 * call the shared helpers directly: parameter readers, gamma planes, clamping and the row drivers.
 * Many comparisons are exact, so even a rounding difference in an identity path fails.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "lq/core/filters.h"
#include "lq/core/pipeline.h"
#include "lq/testing/images.h"

namespace lq::core {
namespace {

using lq::images::scrambled;

// Parameters are doubles and pixels are floats, so the non-finite inputs are needed in both types.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();
constexpr float kInff = std::numeric_limits<float>::infinity();

// Resolves values against the rows of one filter. An id without rows records a failure and yields
// an empty map, so a caller's at() throws instead of an empty optional being dereferenced.
ParamMap resolve(std::string_view id, const ParamMap& values) {
  const auto rows = filter_parameter_defs(id);
  EXPECT_TRUE(rows.has_value()) << id;
  return rows ? resolve_filter_parameters(*rows, values) : ParamMap{};
}

// Three rules meet here: a non-finite value falls back to the row's default, a finite one is
// clamped to the row's range, and a whole-number row is also rounded with halves going up.
TEST(FilterResolution, RoundsWholeNumberRowsClampsAndDefaults) {
  struct Case {
    const char* id;
    const char* key;
    double given;
    double expected;
  };
  // The pair 12.5 to 13 and -2.5 to -2 fixes the rounding as floor(x + 0.5): rounding halves away
  // from zero would give -3, and rounding halves to even would give 12. An infinity takes the
  // default 15, whereas the huge but finite -1e300 is clamped to -100.
  const Case cases[] = {
      {"filter.exposure", "contrast", 12.5, 13},
      {"filter.exposure", "contrast", -2.5, -2},
      {"filter.exposure", "contrast", 12.49, 12},
      {"filter.exposure", "contrast", 250, 100},
      {"filter.exposure", "contrast", -1e300, -100},
      {"filter.exposure", "contrast", kNaN, 15},
      {"filter.exposure", "contrast", kInf, 15},
      {"filter.exposure", "contrast", -kInf, 15},
      {"filter.exposure", "exposure", 0.449, 0.449},
      {"filter.exposure", "exposure", 3.2, 3},
      {"filter.water-reflection", "position", 60.04, 60.04},
      {"filter.water-reflection", "rotation", -31, -30},
      {"filter.color-accent", "range", 2, 5},
      {"filter.graduated-color", "side", 0.5, 1},
      {"filter.graduated-color", "side", 0.49, 0},
      {"filter.dust-removal", "spot7", 2.2e11, 1.1e11},
      {"filter.dust-removal", "spot7", 123456.5, 123457},
      {"filter.lut", "lutKey", 5e15, 4.6e15},
      {"filter.lut", "lutKey", 3.4, 3},
      {"filter.light-zones", "z4Feather", 33.5, 34},
      {"filter.light-zones", "z4X", 33.55, 33.55},
  };
  for (const Case& c : cases) {
    const ParamMap out = resolve(c.id, {{c.key, c.given}});
    // Exact equality is deliberate: fractional rows must hand back values such as 0.449 and 33.55
    // untouched.
    EXPECT_EQ(out.at(c.key), c.expected) << c.id << "." << c.key << " given " << c.given;
  }
}

// The resolved map has the keys of the rows and no others, so kernels can read a parameter without
// checking that it was given.
TEST(FilterResolution, HoldsExactlyTheRowKeys) {
  const ParamMap sharpen = resolve("filter.sharpen", {});
  EXPECT_EQ(sharpen, (ParamMap{{"amount", 40}, {"radius", 25}, {"threshold", 5}}));

  // Two of the three given keys have no row and are dropped. The misspelt one must not reach its
  // neighbour, so "smoothing" stays at its default 55, while areaX keeps the given 70.
  const ParamMap skin = resolve("filter.skin-smoothing", {{"maskUseEllipse", 1}, {"smothing", 3}, {"areaX", 70}});
  EXPECT_EQ(skin.size(), 8u);
  EXPECT_FALSE(skin.contains("maskUseEllipse"));
  EXPECT_FALSE(skin.contains("smothing"));
  EXPECT_EQ(skin.at("smoothing"), 55);
  EXPECT_EQ(skin.at("area"), 0);
  EXPECT_EQ(skin.at("areaX"), 70);
  EXPECT_EQ(skin.at("areaY"), 40);
  EXPECT_EQ(skin.at("areaSize"), 25);

  const ParamMap zones = resolve("filter.light-zones", {});
  EXPECT_EQ(zones.size(), 200u);
  // Defaults belong to the single row, not to the kind of setting: zone 0 starts switched on and
  // zone 1 switched off.
  EXPECT_EQ(zones.at("z0On"), 1);
  EXPECT_EQ(zones.at("z0Exposure"), 0.5);
  EXPECT_EQ(zones.at("z1On"), 0);
  EXPECT_EQ(resolve("filter.dust-removal", {}).size(), 61u);
}

TEST(FilterDispatch, UnknownIdsAreUnsupported) {
  // Ids are matched exactly: a capital letter, a trailing space, a non-filter step id and an empty
  // id are all refused.
  for (std::string_view id : {"filter.nope", "Filter.sharpen", "filter.body-shape ", "core.basic", ""}) {
    const auto out = run_filter_step(id, scrambled(3, 2), {}, RenderContext{});
    ASSERT_FALSE(out.has_value()) << id;
    // std::get throws if the error holds another alternative, so this checks the kind of error as
    // well as the id it carries.
    EXPECT_EQ(std::get<Unsupported>(out.error()).effect_id, std::string(id));
    EXPECT_FALSE(is_native_filter(id));
  }
  // apply_filter itself leaves an unknown id's image alone.
  const RgbaImage in = scrambled(3, 2);
  // The error for an unknown id therefore comes from run_filter_step; code that calls apply_filter
  // directly gets a successful result and cannot tell that nothing was done.
  const auto out = apply_filter("filter.nope", in, {}, RenderContext{});
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->pixels, in.pixels);
}

// is_native_filter must agree with the dispatcher in both directions: an id it accepts renders at
// the input size, and an id it rejects ends as Unsupported, never as a silently unchanged picture.
TEST(FilterDispatch, EveryCatalogueIdIsRenderedOrReportedUnsupported) {
  for (std::string_view id : filter_ids()) {
    const auto out = run_filter_step(id, scrambled(5, 4), {}, RenderContext{});
    if (is_native_filter(id)) {
      ASSERT_TRUE(out.has_value()) << id;
      EXPECT_EQ(out->width, 5u);
      EXPECT_EQ(out->height, 4u);
    } else {
      ASSERT_FALSE(out.has_value()) << id;
      EXPECT_EQ(std::get<Unsupported>(out.error()).effect_id, std::string(id));
    }
  }
}

TEST(FilterDispatch, HostileParameterValuesRenderFinitePixels) {
  const RgbaImage image = scrambled(9, 7);
  for (std::string_view id : filter_ids()) {
    if (!is_native_filter(id)) continue;
    for (double value : {kNaN, kInf, -kInf, 1e308, -1e308, 0.5, -0.5}) {
      // The two extra keys go in beside the real rows, so stray entries are exercised together
      // with bad values.
      ParamMap raw{{"maskView", value}, {"unknownKey", value}};
      const auto rows = filter_parameter_defs(id);
      // The same value goes into all rows at once. NaN and the infinities resolve to defaults,
      // ±1e308 to the range limits, and ±0.5 tests rounding at the halves.
      for (const auto& row : *rows) raw[std::string(row.name)] = value;
      const auto out = run_filter_step(id, image, raw, RenderContext{});
      ASSERT_TRUE(out.has_value()) << id << " with " << value;
      ASSERT_EQ(out->pixels.size(), image.pixels.size());
      for (float v : out->pixels) ASSERT_TRUE(std::isfinite(v)) << id << " with " << value;
    }
  }
}

TEST(FilterDispatch, ShapeStepsAreIdentities) {
  RgbaImage in = scrambled(4, 3);
  // Values outside 0..1 reveal a hidden clamp or gamma round trip, which ordinary pixels could
  // survive. The strong slim settings show that the step ignores its parameters at this level.
  in.pixels[5] = 7.5f;
  in.pixels[6] = -2.0f;
  for (std::string_view id : {"filter.body-shape", "filter.face-shape"}) {
    const auto out = run_filter_step(id, in, {{"slim", 100}, {"slimFace", -100}}, RenderContext{});
    ASSERT_TRUE(out.has_value()) << id;
    EXPECT_EQ(out->pixels, in.pixels) << id;
  }
}

// The flag is looked at even for a filter that would return its input unchanged, so cancelling
// does not depend on how much work a kernel has.
TEST(FilterDispatch, CancelledBeforeTheFilterStarts) {
  CancelFlag flag{true};
  RenderContext ctx;
  ctx.cancel = &flag;
  const auto out = run_filter_step("filter.body-shape", scrambled(2, 2), {}, ctx);
  ASSERT_FALSE(out.has_value());
  EXPECT_TRUE(std::holds_alternative<Cancelled>(out.error()));
  // An unknown id is still reported as unsupported.
  const auto unknown = run_filter_step("filter.nope", scrambled(2, 2), {}, ctx);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_TRUE(std::holds_alternative<Unsupported>(unknown.error()));
  // The context holds a pointer to the flag, so clearing the flag is enough to make the same
  // context usable again. The flag has to outlive the context.
  flag = false;
  EXPECT_TRUE(run_filter_step("filter.body-shape", scrambled(2, 2), {}, ctx).has_value());
}

TEST(FilterDispatch, FilterStepsThroughThePipeline) {
  auto step = [](std::string id, double opacity = 1.0) {
    StepDto s;
    s.effect_id = std::move(id);
    s.opacity = opacity;
    return s;
  };
  const RgbaImage image = scrambled(6, 5);
  EXPECT_TRUE(is_supported("filter.face-shape"));
  EXPECT_FALSE(is_supported("filter.Face-shape"));

  // The second step is half opaque, yet the result must equal the input exactly: blending a
  // picture with an identical one may not introduce rounding.
  const auto same = render_recipe(image, std::vector{step("filter.body-shape"), step("filter.face-shape", 0.5)}, {},
                                  nullptr);
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(same->pixels, image.pixels);

  // An id outside the catalogue fails the render before any work.
  const auto unknown = render_recipe(image, std::vector{step("filter.body-shape"), step("filter.nope")}, {}, nullptr);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(std::get<Unsupported>(unknown.error()).effect_id, "filter.nope");

  // A catalogue filter without a kernel in this build ends the render as unsupported.
  for (std::string_view id : filter_ids()) {
    if (is_native_filter(id)) continue;
    const auto r = render_recipe(image, std::vector{step(std::string(id))}, {}, nullptr);
    ASSERT_FALSE(r.has_value()) << id;
    EXPECT_EQ(std::get<Unsupported>(r.error()).effect_id, id);
  }

  CancelFlag flag{true};
  RenderContext ctx;
  ctx.cancel = &flag;
  const auto stopped = render_recipe(image, std::vector{step("filter.face-shape")}, ctx, nullptr);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_TRUE(std::holds_alternative<Cancelled>(stopped.error()));
}

// Without a region the frame is taken from the image itself. With one, the region's numbers
// replace the image size: the image is still 10 x 4 in the second call, but the frame reports 4000
// and 9000.
TEST(FilterFrame, FromRegionOrImage) {
  const RgbaImage image = scrambled(10, 4);
  const FilterFrame whole = filter_frame(image, RenderContext{});
  EXPECT_EQ(whole.W, 10);
  EXPECT_EQ(whole.H, 4);
  EXPECT_EQ(whole.X0, 0);
  EXPECT_EQ(whole.Y0, 0);
  EXPECT_EQ(whole.L, 10);
  EXPECT_EQ(whole.S, 1);
  RenderContext ctx;
  ctx.region = Region{4000, 9000, 512, 1024};
  const FilterFrame tile = filter_frame(image, ctx);
  EXPECT_EQ(tile.W, 4000);
  EXPECT_EQ(tile.H, 9000);
  EXPECT_EQ(tile.X0, 512);
  EXPECT_EQ(tile.Y0, 1024);
  EXPECT_EQ(tile.L, 9000);
  EXPECT_EQ(tile.S, 3);
}

TEST(FilterPrimitives, ParamReaders) {
  const ParamMap m{{"a", 42}};
  EXPECT_EQ(param_value(m, "a"), 42);
  // An absent key reads as 0 and not as the filter's default, so defaults have to be filled in by
  // resolution beforehand.
  EXPECT_EQ(param_value(m, "b"), 0);
  const ParamGetter get = param_getter(m);
  EXPECT_EQ(get("a"), 42);
  EXPECT_EQ(get("zzz"), 0);

  StepDto step;
  step.parameters = {{"push3X0", 30}, {"push12Y1", 80}, {"push3Y0", kNaN}};
  // The key is built as "push", the index and the suffix, and the percentage becomes a fraction:
  // push3X0 = 30 gives 0.3. A NaN or absent entry gives the middle, 0.5.
  EXPECT_DOUBLE_EQ(indexed_param(step, 3, "X0"), 0.3);
  EXPECT_DOUBLE_EQ(indexed_param(step, 12, "Y1"), 0.8);
  EXPECT_EQ(indexed_param(step, 3, "Y0"), 0.5);
  EXPECT_EQ(indexed_param(step, 4, "X0"), 0.5);
}

// Each step adds value / 100 times its opacity, and the sum is then limited to low..1. For example
// 40 at opacity 0.5 adds 0.2, and two steps of 60 sum to 1.2 and end at 1.
TEST(FilterPrimitives, ClampedParamCombinesSteps) {
  auto make = [](double value, double opacity) {
    StepDto s;
    s.effect_id = "filter.body-shape";
    s.parameters = {{"slim", value}};
    s.opacity = opacity;
    return s;
  };
  const StepDto a = make(60, 1), b = make(60, 1), half = make(40, 0.5), off = make(100, 0), nan = make(kNaN, 1),
                neg = make(-150, 1), over = make(50, 3);
  auto run = [](std::vector<const StepDto*> steps, double low) { return clamped_param(steps, "slim", low); };
  EXPECT_EQ(run({&a, &b}, -1), 1);
  EXPECT_EQ(run({}, 0), 0);
  // No steps means 0, not the lower limit.
  EXPECT_EQ(run({}, -1), 0);
  EXPECT_DOUBLE_EQ(run({&half}, -1), 0.2);
  EXPECT_DOUBLE_EQ(run({&half, &off}, -1), 0.2);
  // A NaN value adds nothing instead of spoiling the whole sum.
  EXPECT_DOUBLE_EQ(run({&half, &nan}, -1), 0.2);
  EXPECT_EQ(run({&neg}, -1), -1);
  EXPECT_EQ(run({&neg}, 0), 0);
  // Opacity is limited to 1 before it is used: 0.5 * 1 = 0.5, where an opacity of 3 would have
  // ended at 1.
  EXPECT_DOUBLE_EQ(run({&over}, 0), 0.5);
  // A lower limit above 1 or NaN leaves no valid range, so it panics.
  EXPECT_THROW(run({&a}, 1.5), Panic);
  EXPECT_THROW(run({&a}, kNaN), Panic);
}

TEST(FilterPrimitives, GammaPlanes) {
  std::vector<float> px = {
      4,     4,     4,     1,  // luminance 4
      kNaNf, 0.5f,  0.5f,  1,  // NaN channel
      -0.2f, -0.2f, -0.2f, 1, 0.18f, 0.18f, 0.18f, 0.25f, 1, 1, 1, 4, 0.001f, 0.0004f, 0.02f, 0,
  };
  const RgbaImage image(3, 2, px);
  const auto luma = luma_plane(image);
  ASSERT_EQ(luma.size(), 6u);
  // The luma plane is capped at 1, and a pixel with a NaN channel also reads as 1, not 0. Negative
  // luminance reads as 0.
  EXPECT_EQ(luma[0], 1.0f);
  EXPECT_EQ(luma[1], 1.0f);
  EXPECT_EQ(luma[2], 0.0f);
  EXPECT_NEAR(luma[3], std::pow(0.18f * (0.2126 + 0.7152 + 0.0722), 1 / 2.2), 2e-5);
  EXPECT_EQ(luma[4], 1.0f);
  const double y5 = 0.2126 * 0.001f + 0.7152 * 0.0004f + 0.0722 * 0.02f;
  EXPECT_NEAR(luma[5], std::pow(y5, 1 / 2.2), 1e-4);

  const auto alpha = gamma_channel_plane(image, 3);
  // Unlike luma, a single channel is not capped above: 4^(1/2.2) is about 1.878. Channels 0 to 3
  // are accepted, alpha included.
  EXPECT_NEAR(alpha[4], 1.8779, 1e-4);
  EXPECT_EQ(alpha[5], 0.0f);
  EXPECT_NEAR(alpha[3], std::pow(0.25, 1 / 2.2), 1e-5);
  const auto red = gamma_channel_plane(image, 0);
  EXPECT_NEAR(red[0], 1.8779, 1e-4);
  EXPECT_EQ(red[2], 0.0f);
  EXPECT_EQ(red[4], 1.0f);
  EXPECT_THROW(gamma_channel_plane(image, 4), Panic);
  EXPECT_EQ(copy_floats(alpha), alpha);
}

TEST(FilterPrimitives, ClampUnitParallel) {
  std::vector<float> v = {kNaNf, kInff, -kInff, 1.7f, -0.3f, 0.25f, 0.0f, 1.0f};
  clamp_unit_parallel(v);
  // Non-finite values become 0, so +infinity does not end at 1 as the finite 1.7 does.
  EXPECT_EQ(v, (std::vector<float>{0, 0, 0, 1, 0, 0.25f, 0, 1}));
  // A long buffer checks that an interior element and the very last one are both reached.
  std::vector<float> big(300000, 2.0f);
  big[123456] = kNaNf;
  clamp_unit_parallel(big);
  EXPECT_EQ(big[123456], 0.0f);
  EXPECT_EQ(big[299999], 1.0f);
}

TEST(FilterPrimitives, RowDrivers) {
  RgbaImage image = scrambled(7, 33);
  for_each_row(image, [](std::size_t row, std::span<float> px) {
    // A row span covers 7 pixels of 4 floats, 28 in total, without padding.
    ASSERT_EQ(px.size(), 28u);
    for (float& v : px) v = static_cast<float>(row);
  });
  for (std::size_t y = 0; y < 33; ++y)
    for (std::size_t i = 0; i < 28; ++i) ASSERT_EQ(image.row(y)[i], static_cast<float>(y));

  std::vector<float> flat(10, 0.0f);
  for_each_chunk(std::span<float>(flat), 4, [](std::size_t index, std::span<float> chunk) {
    for (float& v : chunk) v = static_cast<float>(index * 10 + chunk.size());
  });
  // Ten floats in chunks of 4 give sizes 4, 4 and 2. The last chunk is short, so it writes 2 * 10
  // + 2 = 22.
  EXPECT_EQ(flat, (std::vector<float>{4, 4, 4, 4, 14, 14, 14, 14, 22, 22}));
  EXPECT_THROW(for_each_chunk(std::span<float>(flat), 0, [](std::size_t, std::span<float>) {}), Panic);
}

}  // namespace
}  // namespace lq::core

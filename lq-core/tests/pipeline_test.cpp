/*
 * Checks which effect ids count as supported and how a recipe's steps are run one after another,
 * blended with their input and reported. FakeEffect stands in for the real effects with sums that
 * can be worked out by hand, and it and ProgressLog record what the pipeline called and in which
 * order. Some tests hand a whole recipe to detail::render_recipe_with, which drops the inactive
 * steps and refuses unsupported ones. Others call detail::run_steps_with directly with pointers to
 * the active steps, to choose the start index, region or snapshot. Expected mask weights come from
 * mask_weight itself, so what is tested here is how the pipeline applies them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

#include "lq/core/filters/catalog.h"
#include "lq/core/filters.h"
#include "lq/core/par.h"
#include "lq/core/pipeline.h"
#include "lq/testing/images.h"

namespace lq::core {
namespace {

using lq::images::positions;

// Also serves as the "not given" mark for FakeEffect's "set" parameter.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The defaults give an active step. A test makes one inactive with opacity 0 or with enabled
// false.
StepDto step(std::string id, double opacity = 1.0, ParamMap params = {}, bool enabled = true) {
  return StepDto{std::move(id), std::move(params), opacity, enabled};
}

// A step effect for the pipeline alone: every colour channel gains the step's "add" (or becomes
// "set" when given), alpha becomes 0.5; it tests the cancel flag like a real effect does.
struct FakeEffect {
  // Grows over every render made with the same object, so a test that compares it needs a fresh
  // FakeEffect or must look before the next render.
  std::vector<std::string> calls;
  // The returned function keeps a pointer to this object, which therefore has to outlive the
  // render.
  detail::StepEffect fn() {
    return [this](const StepDto& s, RgbaImage image,
                  const RenderContext& context) -> std::expected<RgbaImage, RenderError> {
      // Recorded ahead of the cancel test, so a step that was entered and then cancelled still
      // shows up in the list.
      calls.push_back(s.effect_id);
      if (context.cancelled()) return std::unexpected(Cancelled{});
      const double add = param_or(s.parameters, "add", 0.0);
      // With NaN as the default, a "set" of 0.0 still counts as given;
      // ColourPointsCompareTheUneditedPicture relies on that to turn the picture black.
      const double set = param_or(s.parameters, "set", kNaN);
      for (std::size_t i = 0; i < image.pixel_count(); ++i) {
        for (int c = 0; c < 3; ++c) {
          float& v = image.pixels[4 * i + c];
          // The sum is formed in double and then narrowed to float. Tests that predict the result
          // narrow at the same place.
          v = std::isnan(set) ? static_cast<float>(v + add) : static_cast<float>(set);
        }
        // An alpha unlike that of the test pictures shows whether a result took its alpha from the
        // effect or kept the input's.
        image.pixels[4 * i + 3] = 0.5f;
      }
      return image;
    };
  }
};

using Report = std::tuple<std::size_t, std::size_t, std::string>;
// Keeps each report as (index, total, id). The function from fn() points back at this object, so
// the log must outlive the render; the id is copied into a string because a view need not stay
// valid after the call.
struct ProgressLog {
  std::vector<Report> reports;
  ProgressFn fn() {
    return [this](std::size_t i, std::size_t n, std::string_view id) { reports.emplace_back(i, n, std::string(id)); };
  }
};

TEST(Support, CoreEffectsAndTheCatalogue) {
  for (const char* id : {"core.basic", "core.structure", "filter.dehaze", "filter.lut"})
    EXPECT_TRUE(is_supported(id)) << id;
  // A catalogue filter is supported exactly when its kernel is part of this build, and the
  // support test answers from the same list the page is given.
  const auto native = native_effect_ids();
  for (std::string_view id : filter_ids()) {
    EXPECT_EQ(is_supported(id), is_native_filter(id)) << id;
    EXPECT_EQ(is_supported(id), std::find(native.begin(), native.end(), id) != native.end()) << id;
  }
  EXPECT_EQ(native.front(), "core.basic");
  // The fixed order the page is told (not the catalogue's), each native effect once, and every
  // one of them a core effect or a filter with a kernel.
  ASSERT_EQ(native.size(), 69u);
  // A sample of positions spread over the list, so an id inserted, dropped or moved shifts at
  // least one later entry or changes the count above.
  const std::pair<std::size_t, std::string_view> places[] =
      {{1, "core.structure"},        {2, "filter.exposure"},        {6, "filter.dehaze"}, {14, "filter.light-zones"},
       {24, "filter.lut"},           {35, "filter.skin-smoothing"}, {48, "filter.glow"},  {57, "filter.bw"},
       {62, "filter.green-harmony"}, {68, "filter.defringe"}};
  for (const auto& [at, id] : places) EXPECT_EQ(native[at], id) << at;
  for (std::size_t i = 0; i < native.size(); ++i) {
    // The first two entries are core effects, not catalogue filters, so the kernel test applies
    // from index 2 on.
    EXPECT_TRUE(i < 2 || is_native_filter(native[i])) << native[i];
    EXPECT_EQ(std::count(native.begin(), native.end(), native[i]), 1) << native[i];
  }
  // Near misses: wrong case, a trailing space, a bare prefix. Ids are matched exactly, without
  // trimming or case folding.
  for (const char* id : {"", "Core.basic", "core.basic ", "filter.Haze", "filter.haze ", "filter.unknown", "core"})
    EXPECT_FALSE(is_supported(id)) << id;

  // The first two ids are unknown but inactive, one disabled and one at opacity 0, so they are
  // passed over. The first unknown active step, filter.bad, is the one named, and filter.worse
  // after it is not.
  const std::vector<StepDto> steps = {step("filter.nope", 1.0, {}, false), step("filter.nope2", 0.0),
                                      step("core.basic"), step("filter.bad"), step("filter.worse")};
  EXPECT_EQ(find_unsupported_step(steps), std::optional<std::string>("filter.bad"));
  EXPECT_FALSE(all_steps_supported(steps));
  // The first three steps pass although two of their ids are unknown, because those two would not
  // run.
  EXPECT_TRUE(all_steps_supported(std::span(steps).first(3)));
  EXPECT_TRUE(all_steps_supported({}));
}

// The switch turns on at 0.5, and NaN reads as off.
TEST(Support, MaskViewSwitch) {
  EXPECT_FALSE(step_shows_mask(step("core.basic")));
  EXPECT_FALSE(step_shows_mask(step("core.basic", 1.0, {{"maskView", 0.49}})));
  EXPECT_FALSE(step_shows_mask(step("core.basic", 1.0, {{"maskView", kNaN}})));
  EXPECT_TRUE(step_shows_mask(step("core.basic", 1.0, {{"maskView", 0.5}})));
}

TEST(RenderRecipe, UnsupportedStepsFailBeforeAnyWork) {
  FakeEffect effect;
  ProgressLog log;
  // The first step asks for the mask view, which would end the render there. The unknown step
  // behind it is still refused, so the support check covers the steps a mask view would leave
  // unrun.
  const std::vector<StepDto> steps = {step("filter.haze", 1.0, {{"maskView", 1.0}}), step("filter.nope"),
                                      step("filter.other", 1.0, {}, false)};
  auto r = detail::render_recipe_with(effect.fn(), positions(12, 9), steps, RenderContext{}, log.fn());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), RenderError(Unsupported{"filter.nope"}));
  EXPECT_TRUE(log.reports.empty());
  EXPECT_TRUE(effect.calls.empty());
}

TEST(RenderRecipe, CatalogueFiltersWithoutAKernelAreRefused) {
  // A build that lacks the kernel of one catalogue filter (this build has every kernel).
  constexpr std::string_view lacking = "filter.glow";
  ASSERT_TRUE(filter_parameter_defs(lacking));
  // The same list builder with a predicate that denies one kernel: exactly that id disappears, and
  // the support check run against the shorter list names it.
  const auto without_glow = detail::native_effect_ids_with(
      [](std::string_view id) { return id != "filter.glow" && detail::has_filter_kernel(id); });
  EXPECT_EQ(std::count(without_glow.begin(), without_glow.end(), lacking), 0);
  EXPECT_EQ(without_glow.size() + 1, native_effect_ids().size());
  const std::vector<StepDto> steps = {step("core.basic"), step("filter.haze"), step(std::string(lacking))};
  EXPECT_EQ(detail::find_unsupported_step_in(steps, without_glow), std::optional<std::string>(lacking));
  EXPECT_EQ(detail::find_unsupported_step_in(std::span(steps).first(2), without_glow), std::nullopt);
  // This build's list is made the same way from its own kernels; an id with no catalogue rows is
  // never native.
  EXPECT_TRUE(std::ranges::equal(detail::native_effect_ids_with(detail::has_filter_kernel), native_effect_ids()));
  EXPECT_FALSE(is_native_filter("filter.nope"));
  // The render refuses what find_unsupported_step names, before any work (see above).
}

TEST(RenderRecipe, NoActiveStepsReturnsTheInput) {
  FakeEffect effect;
  ProgressLog log;
  const std::vector<StepDto> steps = {step("filter.haze", 0.0), step("filter.haze", 1.0, {}, false)};
  auto r = detail::render_recipe_with(effect.fn(), positions(12, 9), steps, RenderContext{}, log.fn());
  ASSERT_TRUE(r);
  // The comparison includes alpha, which the effect would have changed to 0.5.
  EXPECT_EQ(r->pixels, positions(12, 9).pixels);
  EXPECT_TRUE(log.reports.empty());
}

TEST(RenderRecipe, ProgressCountsActiveStepsOnly) {
  FakeEffect effect;
  ProgressLog log;
  const std::vector<StepDto> steps = {step("filter.haze", 1.0, {{"add", 0.1}}),
                                      step("filter.glow", 1.0, {{"add", 0.1}}, false),
                                      step("filter.matte", 1.0, {{"add", 0.1}})};
  auto r = detail::render_recipe_with(effect.fn(), positions(12, 9), steps, RenderContext{}, log.fn());
  ASSERT_TRUE(r);
  // Index and total count active steps: with the disabled one left out, filter.matte is number 1
  // of 2, not 2 of 3.
  EXPECT_EQ(log.reports, (std::vector<Report>{{0, 2, "filter.haze"}, {1, 2, "filter.matte"}}));
  EXPECT_EQ(effect.calls, (std::vector<std::string>{"filter.haze", "filter.matte"}));
}

TEST(RenderRecipe, OpacityBlends) {
  const RgbaImage before = positions(12, 9);
  struct Case {
    double opacity;
    double weight;  // expected share of the effect's change
    float alpha;    // expected alpha
  };
  // From opacity 1 upwards the effect's output is taken whole, its alpha of 0.5 included. Below 1
  // the colours are mixed and alpha stays the input's 0.8. For example, a channel at 0.2 becomes
  // 0.6 in the effect and 0.3 at opacity 0.25.
  const Case cases[] = {{1.0, 1.0, 0.5f}, {1.5, 1.0, 0.5f}, {kInf, 1.0, 0.5f}, {0.5, 0.5, 0.8f}, {0.25, 0.25, 0.8f}};
  for (const Case& c : cases) {
    FakeEffect effect;
    auto r = detail::render_recipe_with(effect.fn(), before,
                                        std::vector{step("filter.haze", c.opacity, {{"add", 0.4}})}, RenderContext{},
                                        nullptr);
    ASSERT_TRUE(r);
    for (std::size_t i = 0; i < before.pixel_count(); ++i) {
      for (int k = 0; k < 3; ++k) {
        const double b = before.pixels[4 * i + k];
        const double a = static_cast<float>(b + 0.4);
        EXPECT_FLOAT_EQ(r->pixels[4 * i + k], static_cast<float>(b + (a - b) * c.weight)) << c.opacity;
      }
      EXPECT_EQ(r->pixels[4 * i + 3], c.alpha) << c.opacity;
    }
  }
}

TEST(BlendByOpacity, CommonPixelsOnlyAndNonFiniteOpacity) {
  RgbaImage after = new_image(2, 1);
  std::fill(after.pixels.begin(), after.pixels.end(), 1.0f);
  const std::vector<float> before = {0.0f, 0.0f, 0.0f, 0.3f};  // one pixel only
  const RgbaImage out = blend_by_opacity(before, after, 0.5);
  // The first pixel is mixed half and half and keeps the alpha of before, 0.3. The second has no
  // counterpart in before and stays as the effect left it.
  EXPECT_EQ(out.pixels, (Floats{0.5f, 0.5f, 0.5f, 0.3f, 1.0f, 1.0f, 1.0f, 1.0f}));
  // A NaN opacity acts as 0, so the pixel goes back to its value before the step.
  const RgbaImage none = blend_by_opacity(before, after, kNaN);
  EXPECT_EQ(none.pixels[0], 0.0f);
}

TEST(RunSteps, MaskedBlendUsesThePictureFrame) {
  // A 10 × 6 region at (10, 20) of a 40 × 40 picture, with a gradient mask at opacity 1.5.
  const ParamMap mask = {{"maskUseGradient", 1.0}, {"maskY1", 55.0}, {"maskY2", 70.0}, {"add", 0.5}};
  // Opacity 1.5 acts as 1 under a mask too, so the expected share below is the mask weight alone.
  const StepDto s = step("filter.haze", 1.5, mask);
  RenderContext context;
  context.region = Region{40, 40, 10, 20};
  const RgbaImage before = positions(10, 6);
  FakeEffect effect;
  const StepDto* active[] = {&s};
  auto r = detail::run_steps_with(effect.fn(), before, 0, active, nullptr, context, nullptr, nullptr);
  ASSERT_TRUE(r);
  const MaskSpec m = *parse_mask(mask);
  for (std::size_t y = 0; y < 6; ++y)
    for (std::size_t x = 0; x < 10; ++x) {
      // Region pixel (x, y) lies at (10 + x, 20 + y) of the 40 × 40 picture, and the mask is
      // measured there, not in the region.
      const double w = mask_weight(m, 10.0 + x, 20.0 + y, 40, 40, {0, 0, 0}, {}, nullptr, nullptr);
      const float* b = before.row(y) + 4 * x;
      const float* out = r->row(y) + 4 * x;
      for (int k = 0; k < 3; ++k) {
        const double a = static_cast<float>(b[k] + 0.5);
        EXPECT_FLOAT_EQ(out[k], static_cast<float>(b[k] + (a - b[k]) * w));
      }
      // With a mask, alpha stays the input's even at full opacity, unlike the unmasked case in
      // OpacityBlends.
      EXPECT_EQ(out[3], b[3]);
    }
  // The rows span picture rows 20..25, where the gradient runs from 1 towards 0.
  EXPECT_FLOAT_EQ(r->row(0)[0], before.row(0)[0] + 0.5f);
  // Picture row 25 is at 25 / 39 = 0.64, between the gradient's ends 0.55 and 0.7, so it weighs
  // less than 1. Without the region offset the row would be at 5 / 39 = 0.13 and weigh 1.
  EXPECT_LT(r->row(5)[0], before.row(5)[0] + 0.5f);
}

TEST(RunSteps, LuminanceBandNarrowsTheBlend) {
  RgbaImage before = new_image(2, 1);
  before.pixels = {0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};  // black, white
  // With no shape switched on the shape weight is 1, so the default band from 0.6 to 1 decides
  // alone: black weighs 0 and keeps its value, white weighs 1 and takes the effect's 0.5.
  const StepDto s = step("filter.haze", 1.0, {{"maskUseLum", 1.0}, {"set", 0.5}});
  FakeEffect effect;
  const StepDto* active[] = {&s};
  auto r = detail::run_steps_with(effect.fn(), before, 0, active, nullptr, RenderContext{}, nullptr, nullptr);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->pixels, (Floats{0.0f, 0.0f, 0.0f, 1.0f, 0.5f, 0.5f, 0.5f, 1.0f}));
}

TEST(RenderRecipe, MaskViewStopsTheRender) {
  FakeEffect effect;
  ProgressLog log;
  const ParamMap view = {{"maskView", 1.0}, {"maskUseGradient", 1.0}};
  const std::vector<StepDto> steps = {step("filter.haze", 1.0, {{"add", 0.1}}), step("filter.glow", 0.6, view),
                                      step("filter.matte"), step("filter.grain")};
  auto r = detail::render_recipe_with(effect.fn(), positions(12, 9), steps, RenderContext{}, log.fn());
  ASSERT_TRUE(r);
  // The total still counts all four active steps, though the render ends at the second. That step
  // is reported, but its effect is not called.
  EXPECT_EQ(log.reports, (std::vector<Report>{{0, 4, "filter.haze"}, {1, 4, "filter.glow"}}));
  EXPECT_EQ(effect.calls, std::vector<std::string>{"filter.haze"});
  const MaskSpec m = *parse_mask(view);
  for (std::size_t y = 0; y < 9; ++y) {
    // The grey's encoded level is opacity times mask weight, and pixels are linear, hence the
    // decode below. The default gradient varies with y alone, so column 3 can speak for its row.
    const double t = 0.6 * mask_weight(m, 3.0, double(y), 12, 9, {0, 0, 0}, {}, nullptr, nullptr);
    const float* px = r->row(y) + 12;
    EXPECT_FLOAT_EQ(px[0], static_cast<float>(srgb_decode(t)));
    EXPECT_EQ(px[0], px[2]);
    // The view is opaque, whatever alpha the step before it left.
    EXPECT_EQ(px[3], 1.0f);
  }
  // Without a mask the view is a uniform grey whose encoded level is the opacity.
  auto plain = detail::render_recipe_with(effect.fn(), positions(12, 9),
                                          std::vector{step("filter.glow", 0.3, {{"maskView", 1.0}})}, RenderContext{},
                                          nullptr);
  ASSERT_TRUE(plain);
  for (std::size_t i = 0; i < plain->pixel_count(); ++i)
    EXPECT_FLOAT_EQ(plain->pixels[4 * i + 1], static_cast<float>(srgb_decode(0.3)));
}

TEST(RenderRecipe, ColourPointsCompareTheUneditedPicture) {
  // The first step turns everything green; the second step's point picked the input's red, and
  // its pixels are compared by their input colour, so the whole reach of the point is selected.
  RgbaImage red = new_image(21, 21);
  for (std::size_t i = 0; i < red.pixel_count(); ++i) {
    red.pixels[4 * i] = 0.8f;
    red.pixels[4 * i + 3] = 1.0f;
  }
  // The point sits at the default centre, pixel (10, 10) of 21 × 21, and size 100 means 1.0, a
  // reach as long as the picture's side.
  const ParamMap points = {{"maskUsePoints", 1.0}, {"maskP0On", 1.0}, {"maskP0S", 100.0}, {"set", 0.1}};
  const std::vector<StepDto> steps = {step("filter.haze", 1.0, {{"set", 0.0}}), step("filter.glow", 1.0, points)};
  FakeEffect effect;
  // Step 1 sets every channel to 0, step 2 to 0.1 where its mask selects.
  auto r = detail::render_recipe_with(effect.fn(), red, steps, RenderContext{}, nullptr);
  ASSERT_TRUE(r);
  EXPECT_FLOAT_EQ(r->row(10)[40], 0.1f);  // the point itself: weight 1
  // Without the unedited picture the colours read black and the point colour list is empty.
  const StepDto* active[] = {&steps[1]};
  auto no_copy = detail::run_steps_with(effect.fn(), red, 0, active, nullptr, RenderContext{}, nullptr, nullptr);
  ASSERT_TRUE(no_copy);
  EXPECT_FLOAT_EQ(no_copy->row(10)[40], 0.1f);  // black pixel against a black point colour
  // With the unedited picture but a pixel of another colour, nothing is selected there.
  RgbaImage blue = red;
  // Exchanging the red and blue channels makes the picture blue; the next loop swaps the centre
  // back to red, so the colour sampled for the point is pure red and not a mixture.
  for (std::size_t i = 0; i < blue.pixel_count(); ++i) std::swap(blue.pixels[4 * i], blue.pixels[4 * i + 2]);
  for (std::size_t y = 9; y <= 11; ++y)  // the 3 × 3 square under the point stays red
    for (std::size_t x = 9; x <= 11; ++x) std::swap(blue.row(y)[4 * x], blue.row(y)[4 * x + 2]);
  auto mixed = detail::render_recipe_with(effect.fn(), blue, steps, RenderContext{}, nullptr);
  ASSERT_TRUE(mixed);
  EXPECT_FLOAT_EQ(mixed->row(10)[40], 0.1f);
  // Two rows below the point is a distance of 0.1, well within its reach, so the colour mismatch
  // is what excludes the pixel. It keeps the 0 written by the first step.
  EXPECT_FLOAT_EQ(mixed->row(12)[40], 0.0f);  // a blue neighbour
}

TEST(RenderRecipe, CancellationEndsWithoutAnImage) {
  FakeEffect effect;
  ProgressLog log;
  // The flag is up before the render begins. The first step is still reported and entered, the
  // effect itself answers Cancelled, and the pipeline passes that on without starting the second
  // step.
  CancelFlag cancel{true};
  RenderContext context;
  context.cancel = &cancel;
  const std::vector<StepDto> steps = {step("filter.haze", 0.5), step("filter.glow")};
  auto r = detail::render_recipe_with(effect.fn(), positions(12, 9), steps, context, log.fn());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), RenderError(Cancelled{}));
  EXPECT_EQ(effect.calls, std::vector<std::string>{"filter.haze"});
  EXPECT_EQ(log.reports.size(), 1u);
}

TEST(RunSteps, StartIndexAndSnapshot) {
  const std::vector<StepDto> steps = {step("filter.haze", 1.0, {{"add", 0.25}}),
                                      step("filter.glow", 1.0, {{"add", 0.25}})};
  const StepDto* active[] = {&steps[0], &steps[1]};
  FakeEffect effect;
  // Asks for the picture as it stands before step 1, that is, after step 0. Blue of the first
  // pixel goes from 0.25 to 0.5 in the snapshot and to 0.75 in the result.
  SnapshotRequest snap{1, std::nullopt};
  const RgbaImage before = positions(12, 9);
  auto r = detail::run_steps_with(effect.fn(), before, 0, active, nullptr, RenderContext{}, nullptr, &snap);
  ASSERT_TRUE(r && snap.slot);
  EXPECT_FLOAT_EQ(snap.slot->pixels[2], 0.5f);
  EXPECT_FLOAT_EQ(r->pixels[2], 0.75f);
  // A start index equal to the number of steps leaves nothing to run, and the input comes back
  // unchanged.
  auto none = detail::run_steps_with(effect.fn(), before, 2, active, nullptr, RenderContext{}, nullptr, nullptr);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->pixels, before.pixels);
}

TEST(RenderRecipe, ParallelBlendsAndMaskViewMatchOneThread) {
  const ParamMap mask = {{"maskUseEllipse", 1.0}, {"maskUsePoints", 1.0}, {"maskP0On", 1.0}, {"maskP0X", 30.0},
                         {"maskUseLum", 1.0},     {"maskLumLo", 10.0},    {"add", 0.2}};
  ParamMap view = mask;
  view["maskView"] = 1.0;
  const std::vector<StepDto> steps = {step("filter.haze", 0.6, {{"add", 0.1}}), step("filter.glow", 0.9, mask),
                                      step("filter.matte", 1.0, view)};
  FakeEffect effect;
  auto render = [&] {
    return *detail::render_recipe_with(effect.fn(), positions(300, 200), steps, RenderContext{}, nullptr);
  };
  RgbaImage one = [&] {
    // The limit lives until this lambda returns, so the render in the comparison below runs
    // without it.
    par::ThreadLimit limit(1);
    return render();
  }();
  // Compared exactly, with no tolerance: how the work is divided among threads must not change a
  // single value.
  EXPECT_EQ(render().pixels, one.pixels);
}

TEST(RunSteps, HostileMaskValuesGiveFiniteOutput) {
  const char* keys[] = {"maskX",  "maskY",   "maskW",   "maskH",     "maskAngle", "maskFeather", "maskX1",
                        "maskY2", "maskP0X", "maskP0S", "maskRange", "maskLumLo", "maskLumSoft", "maskDepthSoft"};
  for (const double bad : {kNaN, kInf, -kInf, 1e308, -1e308}) {
    ParamMap p = {{"maskUseEllipse", 1.0},
                  {"maskUseGradient", 1.0},
                  {"maskUsePoints", 1.0},
                  {"maskUseAi", 1.0},
                  {"maskUseLum", 1.0},
                  {"maskP0On", 1.0},
                  {"add", 0.3}};
    // Every listed key holds the bad value at once, so the shapes, points and luminance band are
    // all upset in the same render.
    for (const char* k : keys) p[k] = bad;
    // View 0 sends the weights through the blend at opacity 0.7, view 1 through the grey mask
    // picture, so both ways a weight reaches a pixel are covered.
    for (const double view : {0.0, 1.0}) {
      p["maskView"] = view;
      FakeEffect effect;
      auto r = detail::render_recipe_with(effect.fn(), positions(12, 9), std::vector{step("filter.haze", 0.7, p)},
                                          RenderContext{}, nullptr);
      ASSERT_TRUE(r);
      for (float v : r->pixels) ASSERT_TRUE(std::isfinite(v)) << bad;
    }
  }
}

}  // namespace
}  // namespace lq::core

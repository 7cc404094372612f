// Which AI stages an edit's steps need, and the AI maps the renders receive for them.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ai_folder.h"
#include "lq/app/dispatch/dispatch.h"
#include "lq/app/core/guards.h"
#include "lq/app/ai/photo_analysis.h"
#include "lq/app/start/app_start.h"
#include "lq/core/aimaps.h"
#include "recording.h"
#include "temp_folder.h"

namespace lq::app {
namespace {

namespace fs = std::filesystem;
using lq::core::StepDto;

StepDto step(std::string effect, lq::core::ParamMap parameters, bool enabled = true, double opacity = 1.0) {
  StepDto s;
  s.effect_id = std::move(effect);
  s.parameters = std::move(parameters);
  s.enabled = enabled;
  s.opacity = opacity;
  return s;
}
// An exposure step masked to the page's AI region `kind`.
StepDto masked(double kind, bool enabled = true, double opacity = 1.0) {
  return step("core.basic", {{"exposure", 1.0}, {"maskUseAi", 1.0}, {"maskAiKind", kind}}, enabled, opacity);
}

// Each row pairs an edit with the two needs expected, the depth maps first and the people maps
// second. A step that is disabled, at opacity 0 or without an amount asks for nothing, while half
// opacity still counts in full; the needs of several steps add up, as in "sky and skin".
TEST(AiMasks, StepsNeedTheStagesOfTheirRegionsFiltersAndShapes) {
  struct Case {
    const char* what;
    std::vector<StepDto> steps;
    AiNeeds needs;
  };
  const std::vector<Case> cases = {
      {"nothing", {step("core.basic", {{"exposure", 1.0}})}, {false, false}},
      {"sky", {masked(1)}, {true, false}},
      {"depth band", {masked(2)}, {true, false}},
      {"skin", {masked(3)}, {false, true}},
      {"behind the person", {masked(9)}, {true, true}},
      {"eye whites", {masked(19)}, {false, true}},
      {"in focus only", {masked(22)}, {false, false}},
      {"disabled sky", {masked(1, false)}, {false, false}},
      {"sky at opacity 0", {masked(1, true, 0.0)}, {false, false}},
      {"sky enhance at half opacity", {step("filter.sky-enhance", {}, true, 0.5)}, {true, false}},
      {"atmosphere", {step("filter.atmosphere", {})}, {true, false}},
      {"light pollution, disabled", {step("filter.light-pollution", {}, false)}, {false, false}},
      {"body shape, amount 0", {step("filter.body-shape", {{"legs", 0.0}})}, {false, false}},
      {"body shape", {step("filter.body-shape", {{"legs", 50.0}})}, {false, true}},
      {"body shape at opacity 0", {step("filter.body-shape", {{"legs", 50.0}}, true, 0.0)}, {false, false}},
      {"sky and skin", {masked(1), masked(3)}, {true, true}},
  };
  for (const Case& c : cases) EXPECT_EQ(steps_need_ai_masks(c.steps), c.needs) << c.what;
}

std::shared_ptr<Document> grey_document() {
  // Both images are flat and describe the same 64 × 48 photo: the proxy holds four floats per
  // pixel, the source three 16-bit values.
  const std::size_t w = 64, h = 48;
  lq::core::RgbaImage proxy(w, h, std::vector<float>(w * h * 4, 0.3f));
  lq::core::Rgb16Image source{lq::Samples16(w * h * 3, 20000), w, h};
  return new_document(3, "grey.png", "/photos/grey.png", 8, PhotoInfo{}, std::move(source), std::move(proxy),
                      std::nullopt, 1);
}

// The only candidate folder does not exist, so a step that needs a model must fail, and a success
// shows that no model was asked for.
TEST(AiMasks, MapsAreMadeOnlyForStepsThatNeedThemAndTheInFocusRegionNeedsNoModel) {
  test::TempFolder dir;
  AiState ai;
  *ai.candidates.lock() = std::vector<fs::path>{dir / "none"};
  const auto doc = grey_document();

  const std::vector<StepDto> plain = {step("core.basic", {{"exposure", 1.0}}), masked(1, false)};
  const auto none = ai_maps_for_steps(&ai, plain, *doc, false);
  ASSERT_TRUE(none);
  // Success with a null pointer means "no maps needed", which callers must tell apart from an
  // error. The masked step in this edit is disabled, so it does not count either.
  EXPECT_EQ(*none, nullptr);
  EXPECT_FALSE(doc->ai_maps.lock()->has_value());

  const std::vector<StepDto> focus = {masked(22)};
  const auto made = ai_maps_for_steps(&ai, focus, *doc, false);
  ASSERT_TRUE(made) << made.error();
  ASSERT_TRUE(*made);
  // The in-focus region is worked out from the photo itself: the focus plane is filled, depth
  // stays empty and the engine is not loaded.
  EXPECT_FALSE((*made)->focus.empty());
  EXPECT_TRUE((*made)->depth.empty());
  EXPECT_FALSE(ai_engine_loaded(&ai));

  const std::vector<StepDto> skin = {masked(3)};
  const auto failed = ai_maps_for_steps(&ai, skin, *doc, false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(),
            fmt::format("AI masks need the AI files (models folder) — not found in: {}", (dir / "none").string()));
  // The outer star reaches the optional behind the lock and the inner one the shared pointer in
  // it, so this compares identity: the failed request left the very maps of the focus step in
  // place.
  EXPECT_EQ(**doc->ai_maps.lock(), *made);  // the slot keeps what it had
}

// Region 9 needs depth and people alike. The same render is asked for twice, before and after the
// models appear, so a failure must neither be remembered nor leave half-made maps in the
// document's slot.
TEST(AiMasks, PreviewsRenderWithTheMapsTheirMasksNeed) {
  test::TempFolder dir;
  auto state = new_app_state();
  const auto doc = grey_document();
  ASSERT_TRUE(install_document(*state, doc));
  const std::string steps = R"({"width":64,"steps":[{"effectId":"core.basic","enabled":true,"opacity":1,)"
                            R"("parameters":{"exposure":1,"maskUseAi":1,"maskAiKind":9}}]})";

  // The folder is named as a candidate before it exists; it is looked up again at the next render.
  test::set_ai_candidates(*state, {dir / "models"});
  const test::Reply missing = test::call(*state, "render_native", steps);
  EXPECT_EQ(missing.kind, test::Reply::Error);
  // Only the start of the text is compared, since the folder's path follows it.
  EXPECT_EQ(missing.text.rfind("AI masks need the AI files (models folder) — not found in: ", 0), 0u) << missing.text;
  EXPECT_FALSE(doc->ai_maps.lock()->has_value());

  // The user adds the AI files while the program runs.
  test::make_ai_folder(dir / "models");
  const test::Reply rendered = test::call(*state, "render_native", steps);
  EXPECT_EQ(rendered.kind, test::Reply::Bytes) << rendered.text;
  const auto maps = **doc->ai_maps.lock();
  EXPECT_FALSE(maps->depth.empty());
  EXPECT_FALSE(maps->people.empty());
}

}  // namespace
}  // namespace lq::app

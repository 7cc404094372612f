/*
 * Checks how measurements of a face become an ordered list of retouching steps with rounded
 * parameters and short notes. Most tests start from a neutral reading, change a few fields and
 * look at the plan made for a given strength. Steps are addressed by index, so a conditional step
 * that appears early shifts the ones behind it. The last tests cover the JSON form and the full
 * path from maps and photo to plan, which gives nothing when no face can be read.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "lq/core/portrait/beauty_plan.h"
#include "lq/core/testing/synthetic_maps.h"

namespace lq::core {
namespace {

// A reading that triggers only the steps every plan has.
FaceReading plain() {
  // Fields not set here keep their defaults. Tests that need spots, dark circles, smile lines or
  // covered eyes set them on top of this reading.
  FaceReading r;
  r.skin_luma = 0.7;
  r.roughness = 0.006;
  r.redness = 0.2;
  r.face_ratio = 1.0;
  r.eye_open = 0.42;
  r.lip_saturation = 0.5;
  r.around_eyes_luma = 1.0;
  r.iris_contrast = 0.5;
  return r;
}

std::vector<std::string> ids(const BeautyPlan& plan) {
  std::vector<std::string> out;
  for (const auto& s : plan.steps) out.push_back(s.effect_id);
  return out;
}

// Uses at(), so a parameter missing from the step throws and fails the test instead of passing as
// 0.
double param(const BeautyStep& step, const char* key) { return step.parameters.at(key); }

TEST(MakeBeautyStep, RoundsValuesAndAddsTheMask) {
  // Halves round away from zero: 2.5 becomes 3 and -2.5 becomes -3, while 0.49 drops to 0. The
  // third argument is the mask kind; without it no mask parameters are added at all, as the
  // face-shape step below shows.
  const BeautyStep step = make_beauty_step("skin-tone", {{"brighten", 2.5}, {"fair", -2.5}, {"glow", 0.49}}, 3);
  EXPECT_EQ(step.effect_id, "filter.skin-tone");
  EXPECT_EQ(param(step, "brighten"), 3.0);
  EXPECT_EQ(param(step, "fair"), -3.0);
  EXPECT_EQ(param(step, "glow"), 0.0);
  EXPECT_EQ(param(step, "maskUseAi"), 1.0);
  EXPECT_EQ(param(step, "maskAiKind"), 3.0);
  EXPECT_FALSE(make_beauty_step("face-shape", {{"nose", 8}}).parameters.contains("maskUseAi"));
}

TEST(PlanAutoBeauty, StrengthZeroKeepsOnlyTheFixedValues) {
  const BeautyPlan plan = plan_from_reading(plain(), 0.0);
  EXPECT_EQ(ids(plan), (std::vector<std::string>{"filter.face-shape", "filter.skin-smoothing", "filter.skin-tone",
                                                 "filter.makeup", "filter.lip-color"}));
  EXPECT_EQ(param(plan.steps[0], "slimFace"), 0.0);
  EXPECT_EQ(param(plan.steps[1], "smoothing"), 0.0);
  EXPECT_EQ(param(plan.steps[1], "texture"), 80.0);
  // This is 15 - 20 = -5, so the undertone correction remains even when the strength is zero.
  EXPECT_EQ(param(plan.steps[2], "undertone"), 15.0 - 25.0 * 0.8);
  EXPECT_EQ(param(plan.steps[3], "color"), 350.0);
  EXPECT_EQ(param(plan.steps[3], "saturation"), 50.0);
  EXPECT_EQ(param(plan.steps[3], "amount"), 0.0);
  EXPECT_EQ(param(plan.steps[4], "hue"), 6.0);
  EXPECT_TRUE(plan.notes.empty());
}

// A strength of 1 acts as a factor of 2, and 0.5 therefore as a factor of 1, which is why other
// tests use 0.5 to see the base amounts. Values above 1 give the same as 1; negative values and
// NaN give 0.
TEST(PlanAutoBeauty, StrengthIsDoubledAndClamped) {
  const auto slim = [](double strength) { return param(plan_from_reading(plain(), strength).steps[0], "slimFace"); };
  EXPECT_EQ(slim(1.5), slim(1.0));
  EXPECT_EQ(slim(1.0), 20.0);  // 10 * 2
  EXPECT_EQ(slim(-1.0), 0.0);
  EXPECT_EQ(slim(std::numeric_limits<double>::quiet_NaN()), 0.0);
}

TEST(PlanAutoBeauty, RoundFaceNote) {
  FaceReading r = plain();
  r.face_ratio = 1.3;
  const BeautyPlan round_face = plan_from_reading(r, 0.5);
  // At factor 1 the ratio 1.3 raises slimming from the base 10 to 28.75, stored as 29. The vline
  // value is 0.8 * 28.75 = 23.
  EXPECT_EQ(param(round_face.steps[0], "slimFace"), std::round(28.75));
  EXPECT_EQ(param(round_face.steps[0], "vline"), std::round(0.8 * 28.75));
  EXPECT_EQ(round_face.notes, std::vector<std::string>{"round face: a little more slimming"});
  // A ratio of exactly 1.2 does not yet count as round.
  r.face_ratio = 1.2;
  EXPECT_TRUE(plan_from_reading(r, 0.5).notes.empty());
}

TEST(PlanAutoBeauty, SpotThresholds) {
  struct Case {
    double spots;
    const char* note;
  };
  // A share of 0.002 adds no step. 0.015 is still "a few" and 0.016 is already "many", so the
  // border between the notes lies at or just above 0.015.
  for (const Case c : {Case{0.002, nullptr}, Case{0.015, "spots: a few"}, Case{0.016, "spots: many"}}) {
    FaceReading r = plain();
    r.spots = c.spots;
    const BeautyPlan plan = plan_from_reading(r, 0.5);
    if (!c.note) {
      EXPECT_EQ(plan.steps[1].effect_id, "filter.skin-smoothing");
      continue;
    }
    // The blemish step goes in front of smoothing and takes index 1, where smoothing stands in a
    // plan without spots.
    ASSERT_EQ(plan.steps[1].effect_id, "filter.blemish-removal");
    EXPECT_EQ(param(plan.steps[1], "maskAiKind"), 4.0);
    EXPECT_EQ(param(plan.steps[1], "size"), 40.0);
    EXPECT_EQ(plan.notes, std::vector<std::string>{c.note});
  }
}

TEST(PlanAutoBeauty, HiddenEyesWithSmileLines) {
  FaceReading r = plain();
  // Dark circles and eye whites are set high enough to be tempting, yet covered eyes must suppress
  // their steps and leave the eye enlargement at 0.
  r.eyes_hidden = true;
  r.smile_lines = 0.05;
  r.dark_circles = 0.1;
  r.white_saturation = 0.3;
  const BeautyPlan plan = plan_from_reading(r, 0.5);
  EXPECT_EQ(ids(plan), (std::vector<std::string>{"filter.face-shape", "filter.skin-smoothing", "filter.skin-tone",
                                                 "filter.dark-circles", "filter.skin-smoothing", "filter.makeup",
                                                 "filter.lip-color"}));
  // This dark-circles effect works on the smile lines: it shares mask kind 21 with the smoothing
  // step after it, and the notes do not mention dark circles.
  EXPECT_EQ(param(plan.steps[3], "maskAiKind"), 21.0);
  EXPECT_EQ(param(plan.steps[4], "maskAiKind"), 21.0);
  EXPECT_EQ(param(plan.steps[0], "eyes"), 0.0);
  EXPECT_EQ(plan.notes, (std::vector<std::string>{"smile lines softened", "eyes covered: eye retouch skipped"}));
}

TEST(PlanAutoBeauty, EveryStepInOrderAndAmountsCapped) {
  FaceReading r = plain();
  r.face_ratio = 1.5;
  r.spots = 0.05;
  r.dark_circles = 0.5;
  r.smile_lines = 0.5;
  r.white_saturation = 0.5;
  // Strength 1 gives the factor 2, which pushes the amounts into their caps. The first
  // dark-circles step is for the eyes and the second for the smile lines.
  const BeautyPlan plan = plan_from_reading(r, 1.0);
  EXPECT_EQ(ids(plan), (std::vector<std::string>{"filter.face-shape", "filter.blemish-removal", "filter.skin-smoothing",
                                                 "filter.skin-tone", "filter.dark-circles", "filter.dark-circles",
                                                 "filter.skin-smoothing", "filter.eye-whitening", "filter.makeup",
                                                 "filter.lip-color"}));
  EXPECT_EQ(param(plan.steps[4], "amount"), 100.0);
  EXPECT_EQ(param(plan.steps[5], "amount"), 100.0);
  EXPECT_EQ(param(plan.steps[1], "amount"), 95.0);  // min(s, 1) * (55 + 40)
  // The whitening value may go past 100, so the cap of 100 on the two lifting steps is not shared
  // by every parameter.
  EXPECT_EQ(param(plan.steps[7], "whiten"), 140.0);
  EXPECT_EQ(plan.notes, (std::vector<std::string>{"round face: a little more slimming", "spots: many",
                                                  "dark circles lifted", "smile lines softened"}));
}

TEST(PlanAutoBeauty, NonFiniteReadingsTakeTheirFallbacks) {
  FaceReading r = plain();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  r.face_ratio = r.eye_open = r.roughness = r.skin_luma = r.redness = r.lip_saturation = nan;
  const BeautyPlan plan = plan_from_reading(r, 0.5);
  // At factor 1 an unreadable face ratio leaves the base slimming of 10, with no addition for a
  // round face.
  EXPECT_EQ(param(plan.steps[0], "slimFace"), 10.0);
  EXPECT_EQ(param(plan.steps[0], "eyes"), 6.0);
  // With NaN readings nothing is subtracted from the 15, unlike the -5 that the neutral reading
  // gives.
  EXPECT_EQ(param(plan.steps[2], "undertone"), 15.0);
  EXPECT_EQ(param(plan.steps[3], "amount"), 22.0);
  EXPECT_EQ(param(plan.steps[4], "saturation"), 8.0);
}

TEST(BeautyPlanJson, EffectsThenNotes) {
  FaceReading r = plain();
  r.face_ratio = 1.3;
  const Json json = beauty_plan_json(plan_from_reading(r, 0.5));
  ASSERT_TRUE(json.is_object());
  EXPECT_EQ(json.begin().key(), "effects");
  EXPECT_EQ(json.size(), 2u);
  // An effect is written as a pair, the id at index 0 and its parameters at index 1. Index 4 below
  // is the lip colour step, the last of the five.
  EXPECT_EQ(json["effects"][0][0], "filter.face-shape");
  EXPECT_EQ(json["effects"][0][1]["slimFace"], 29.0);
  EXPECT_EQ(json["effects"][4][1]["maskAiKind"], 11.0);
  EXPECT_EQ(json["notes"], Json::array({"round face: a little more slimming"}));
}

TEST(PlanAutoBeauty, NothingWithoutAReading) {
  const AiMaps maps = testing::blank_maps(8, 8);
  // Maps without a face give an empty result, not a plan with default steps, so callers have to
  // test it before use.
  EXPECT_FALSE(plan_auto_beauty(maps, new_image(8, 8), 0.5));
  const AiMaps face = testing::synthetic_face_maps(120, 120);
  const auto plan = plan_auto_beauty(face, testing::synthetic_face_photo(120, 120), 0.5);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->steps.front().effect_id, "filter.face-shape");
}

}  // namespace
}  // namespace lq::core

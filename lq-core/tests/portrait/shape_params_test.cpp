// Reading the body and face reshaping controls from the steps.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "lq/core/portrait/shape_params.h"

namespace lq::core {
namespace {

// Reads small hand-written step lists as reshaping parameters and compares the outcome with worked
// numbers. The step, body and face helpers build the input; body_shape_params, face_shape_params,
// custom_legs_guide and push_strokes read it, and shape_steps_need_ai tells whether the steps call
// for AI maps. Sliders are written on a scale of 100 and come back as fractions weighted by the
// step's opacity. The last test feeds values that are not finite or are extreme and checks ranges
// instead of numbers.
StepDto step(std::string id, ParamMap params, double opacity = 1.0, bool enabled = true) {
  return StepDto{std::move(id), std::move(params), opacity, enabled};
}
StepDto body(ParamMap params, double opacity = 1.0, bool enabled = true) {
  return step("filter.body-shape", std::move(params), opacity, enabled);
}
StepDto face(ParamMap params, double opacity = 1.0) { return step("filter.face-shape", std::move(params), opacity); }

TEST(BodyShapeParams, SumsClampsAndWeights) {
  const std::vector<StepDto> legs{body({{"legs", 60}}), body({{"legs", 70}})};
  // 0.6 + 0.7 makes 1.3, which is cut to 1: the clamp applies to the sum over the steps.
  EXPECT_DOUBLE_EQ(body_shape_params(legs)->legs, 1.0);
  const std::vector<StepDto> half{body({{"slim", 50}}, 0.5)};
  EXPECT_DOUBLE_EQ(body_shape_params(half)->slim, 0.25);
  // None of the slim values may count: one step has opacity 0, one is disabled and one belongs to
  // another filter. The waist step's opacity of 1.5 counts as 1, so -40 gives -0.4 and not -0.6.
  const std::vector<StepDto> ignored{body({{"slim", 50}}, 0.0), body({{"slim", 50}}, 1.0, false),
                                     body({{"waist", -40}}, 1.5), step("filter.clarity", {{"slim", 90}})};
  const auto read = body_shape_params(ignored);
  ASSERT_TRUE(read);
  EXPECT_DOUBLE_EQ(read->slim, 0.0);
  EXPECT_DOUBLE_EQ(read->waist, -0.4);
  // No step sets protect, so this is its default.
  EXPECT_DOUBLE_EQ(read->protect, 0.5);
}

TEST(BodyShapeParams, ProtectComesFromTheFirstActiveStepOnly) {
  // The first step has opacity 0 and is passed over, so protect is the second step's 20. The third
  // step's 90 is neither added nor averaged in.
  const std::vector<StepDto> steps{body({{"protect", 50}}, 0.0), body({{"slim", 10}, {"protect", 20}}),
                                   body({{"slim", 10}, {"protect", 90}})};
  EXPECT_DOUBLE_EQ(body_shape_params(steps)->protect, 0.2);
  const std::vector<StepDto> nan{body({{"slim", 10}, {"protect", std::nan("")}})};
  EXPECT_DOUBLE_EQ(body_shape_params(nan)->protect, 0.5);
}

TEST(BodyShapeParams, LegSegmentOrProtectAloneGiveNothing) {
  const std::vector<StepDto> steps{body({{"legsTop", 40}, {"legsBottom", 80}, {"protect", 10}})};
  // The segment and protect only qualify other controls, so without a slider or a stroke there is
  // nothing to reshape. The segment can still be read on its own.
  EXPECT_FALSE(body_shape_params(steps));
  EXPECT_FALSE(shape_steps_need_ai(steps));
  const auto segment = custom_legs_guide(steps);
  ASSERT_TRUE(segment);
  EXPECT_DOUBLE_EQ(segment->first, 0.4);
  EXPECT_DOUBLE_EQ(segment->second, 0.8);
}

TEST(CustomLegsGuide, RefusesShortOrOutOfRangeSegmentsAndTakesTheFirstGoodOne) {
  struct Case {
    double top, bottom;
    bool accepted;
  };
  // A segment 2 apart is too short and one 3.5 apart is long enough. A top of exactly 0 is
  // refused, while a bottom of exactly 100 is accepted.
  for (const Case c : {Case{40, 42, false}, Case{40, 43.5, true}, Case{10, 101, false}, Case{0, 50, false},
                       Case{-5, 50, false}, Case{30, 100, true}, Case{std::nan(""), 50, false}}) {
    const std::vector<StepDto> steps{body({{"legsTop", c.top}, {"legsBottom", c.bottom}})};
    EXPECT_EQ(custom_legs_guide(steps).has_value(), c.accepted) << c.top << " " << c.bottom;
  }
  // The first segment is too short and the second step has none, so the third step wins although a
  // longer segment follows.
  const std::vector<StepDto> two{body({{"legsTop", 40}, {"legsBottom", 41}}), body({}),
                                 body({{"legsTop", 20}, {"legsBottom", 60}}),
                                 body({{"legsTop", 10}, {"legsBottom", 90}})};
  EXPECT_EQ(custom_legs_guide(two), (std::pair{0.2, 0.6}));
}

TEST(PushStrokes, SlotsRadiiAndWeight) {
  // clang-format off
  const StepDto s = body({{"push0On", 0.4}, {"push0X0", 10}, {"push0X1", 20},
                          {"push1On", 1}, {"push1X0", 10}, {"push1Y0", 20}, {"push1X1", 30}, {"push1Y1", 60},
                          {"push2On", 1}, {"push2R", 0.1}, {"push2X0", std::nan("")},
                          {"push23On", 0.5}, {"push23R", 12}, {"push24On", 1}});
  // clang-format on
  const auto strokes = push_strokes(s, 0.5);
  // Slots 1, 2 and 23 remain: a switch at 0.4 is off, one at 0.5 is on, and slot 24 lies past the
  // last slot read.
  ASSERT_EQ(strokes.size(), 3u);
  const auto near = [](const PushStroke& a, const PushStroke& b) {
    return std::fabs(a.x0 - b.x0) < 1e-12 && std::fabs(a.y0 - b.y0) < 1e-12 && std::fabs(a.x1 - b.x1) < 1e-12 &&
           std::fabs(a.y1 - b.y1) < 1e-12 && std::fabs(a.r - b.r) < 1e-12;
  };
  EXPECT_TRUE(near(strokes[0], {0.1, 0.2, 0.2, 0.4, 0.08}));  // half opacity pushes half as far
  // A start that is not a number falls back to the middle, 0.5, as missing coordinates do. The
  // radius of 0.1 would be 0.001 and is raised to the floor of 0.005.
  EXPECT_TRUE(near(strokes[1], {0.5, 0.5, 0.5, 0.5, 0.005}));
  EXPECT_TRUE(near(strokes[2], {0.5, 0.5, 0.5, 0.5, 0.12}));

  const std::vector<StepDto> steps{s};
  const auto read = body_shape_params(steps);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->strokes.size(), 3u);
  EXPECT_NEAR(read->strokes[0].x1, 0.3, 1e-12);  // full opacity pushes the whole way
  // Strokes carry their own positions, so they need no maps; adding the arms slider changes the
  // answer.
  EXPECT_FALSE(shape_steps_need_ai(steps));
  const std::vector<StepDto> with_slider{s, body({{"arms", 10}})};
  EXPECT_TRUE(shape_steps_need_ai(with_slider));
}

TEST(FaceShapeParams, RangesAndPresence) {
  // Eyes and vline have no negative side, so these values leave nothing to do. slimFace below does
  // go down to -1.
  const std::vector<StepDto> negative{face({{"eyes", -50}, {"vline", -20}})};
  EXPECT_FALSE(face_shape_params(negative));
  EXPECT_FALSE(shape_steps_need_ai(negative));
  // Opacity 1.5 counts as 1, so eyes sum to 0.8 + 0.8 * 0.5 = 1.2 and are cut to 1; chin is 0.4 *
  // 0.5 = 0.2.
  const std::vector<StepDto> steps{face({{"slimFace", -150}, {"eyes", 80}, {"nose", 30}}, 1.5),
                                   face({{"eyes", 80}, {"chin", 40}}, 0.5)};
  const auto f = face_shape_params(steps);
  ASSERT_TRUE(f);
  EXPECT_DOUBLE_EQ(f->slim_face, -1.0);
  EXPECT_DOUBLE_EQ(f->eyes, 1.0);
  EXPECT_DOUBLE_EQ(f->nose, 0.3);
  EXPECT_DOUBLE_EQ(f->chin, 0.2);
  EXPECT_TRUE(shape_steps_need_ai(steps));
}

TEST(ShapeParams, AnyValueStaysInRange) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  for (const double v : {std::nan(""), inf, -inf, 1e308, -1e308, -0.0, 1e-300}) {
    ParamMap p;
    for (const char* key : {"legs", "slim", "waist", "thighs", "arms", "protect", "legsTop", "legsBottom", "push0On",
                            "push0R", "push0X0", "push0Y0", "push0X1", "push0Y1"})
      p[key] = v;
    p["push1On"] = 1;
    p["push1X1"] = v;
    // The first step also takes the odd value as its opacity, so the weighting is tested as well
    // as the parameters.
    const std::vector<StepDto> steps{body(p, v), body(p), face(p)};
    const auto b = body_shape_params(steps);
    ASSERT_TRUE(b);  // the second push slot is always on
    for (const double x : {b->legs, b->slim, b->waist, b->thighs, b->arms, b->protect}) {
      // A value that is not a number fails both comparisons, so this catches it too.
      EXPECT_TRUE(x >= -1.0 && x <= 1.0) << v;
    }
    for (const PushStroke& s : b->strokes) EXPECT_TRUE(std::isfinite(s.r) && s.r >= 0.005) << v;
  }
}

}  // namespace
}  // namespace lq::core

/*
 * Tests turn JSON step lists into StepDto values and check the rules around them: which shapes are
 * accepted, the exact wording of each rejection, how LUT texts give way to numeric keys, when a
 * step counts as active and how its parameters are held to their definitions. Each test builds its
 * own input, but a LUT table lives outside the step list and is found again through its key. The
 * last test covers the strict JSON parser and the value wording that also appears in the rejection
 * texts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "lq/core/adjust/lut.h"
#include "lq/core/steps.h"
#include "lq/testing/expected.h"

namespace lq::core {
namespace {

// Folds both outcomes into one string so that a table of cases can compare them. "ok" stands for
// success, so the EXPECT_NE checks below pass only when the parser returned an error.
std::string read_error(std::string_view text) {
  auto r = parse_steps_json(text);
  return r ? std::string("ok") : r.error();
}

TEST(StepReader, ReadsObjectsAndPositionalLists) {
  auto steps = parse_steps_json(
      R"([{"id":"s1","effectId":"core.basic","enabled":true,"opacity":1,"parameters":{"exposure":0.5,"maskView":true,"maskInvert":false,"lutName":"x","n":null,"a":[1],"o":{}}},
          ["filter.glow", false, 0.25],
          ["filter.glow", true, 2.5, {"amount": -3}],
          {"effectId":"core.structure","enabled":true,"opacity":-1}])");
  ASSERT_TRUE(steps) << steps.error();
  ASSERT_EQ(steps->size(), 4u);
  const StepDto& s = (*steps)[0];
  EXPECT_EQ(s.effect_id, "core.basic");
  EXPECT_EQ(s.opacity, 1.0);
  // Of the seven parameters given, the number and the two booleans survive, with true read as 1
  // and false as 0. The string, null, array and object are dropped without failing the step.
  EXPECT_EQ(s.parameters.size(), 3u);
  EXPECT_EQ(s.parameters.at("exposure"), 0.5);
  EXPECT_EQ(s.parameters.at("maskView"), 1.0);
  EXPECT_EQ(s.parameters.at("maskInvert"), 0.0);
  EXPECT_FALSE((*steps)[1].enabled);
  EXPECT_TRUE((*steps)[1].parameters.empty());
  // Reading does not clamp opacity: 2.5 here and -1 below come through as written.
  EXPECT_EQ((*steps)[2].opacity, 2.5);
  EXPECT_EQ((*steps)[2].parameters.at("amount"), -3.0);
  EXPECT_EQ((*steps)[3].opacity, -1.0);
  EXPECT_TRUE(parse_steps_json("[]")->empty());
}

TEST(StepReader, RejectionTexts) {
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"([{"effectId":"a","opacity":1}])", "missing field `enabled`"},
      {R"([{"enabled":true,"opacity":1}])", "missing field `effectId`"},
      {R"([{"effectId":"a","enabled":true}])", "missing field `opacity`"},
      {R"([{"effectId":"a","enabled":true,"opacity":null}])", "invalid type: null, expected f64"},
      {R"([{"effectId":"a","enabled":1,"opacity":1}])", "invalid type: integer `1`, expected a boolean"},
      {R"([{"effectId":7,"opacity":1}])", "invalid type: integer `7`, expected a string"},
      {R"([{"effectId":"a","enabled":true,"opacity":1,"parameters":null}])", "invalid type: null, expected a map"},
      {R"([{"effectId":"a","enabled":true,"opacity":"1"}])", "invalid type: string \"1\", expected f64"},
      {R"([{"effectId":"a","enabled":true,"opacity":1,"parameters":[1.5]}])", "invalid type: sequence, expected a map"},
      {R"([{"effectId":"a","effectId":"b","enabled":true,"opacity":1}])", "duplicate field `effectId`"},
      {R"([["a", true]])", "invalid length 2, expected struct StepDto with 4 elements"},
      {R"([["a", true, 1, {}, 5]])", "invalid length 5, expected fewer elements"},
      {R"([3])", "invalid type: integer `3`, expected struct StepDto"},
      {R"([false])", "invalid type: boolean `false`, expected struct StepDto"},
      {R"({"effectId":"a"})", "invalid type: map, expected a sequence"},
      {R"([["a", true, 1.5e0, 2]])", "invalid type: integer `2`, expected a map"},
      {R"([{"effectId":"a","enabled":true,"opacity":1,"enabled":false}])", "duplicate field `enabled`"},
  };
  // The exact texts also pin which fault is reported first: the case with effectId 7 lacks
  // `enabled` too, yet its type error wins.
  for (const auto& c : cases) EXPECT_EQ(read_error(c.json), c.error) << c.json;
  EXPECT_NE(read_error("[{"), "ok");
  EXPECT_NE(read_error(""), "ok");
  // Nesting this deep has to end in an error value instead of using up the stack.
  EXPECT_NE(read_error(std::string(100000, '[')), "ok");
}

TEST(StepReader, LutTextsBecomeKeys) {
  const std::string lut = "lut1;2;" + std::string(64, 'A');  // 2^3 * 3 zero values
  const std::string doc =
      R"([{"effectId":"filter.lut","enabled":true,"opacity":1,"parameters":{"lut":")" + lut +
      R"(","strength":50}},{"effectId":"filter.lut","enabled":true,"opacity":1,"parameters":{"lut":"lut1;1;AAAA"}}])";
  auto steps = parse_steps_json(doc);
  ASSERT_TRUE(steps);
  const auto& p = (*steps)[0].parameters;
  EXPECT_FALSE(p.contains("lut"));
  ASSERT_TRUE(p.contains("lutKey"));
  // The key is taken from the whole text, header included, and is kept as a double because the
  // parameter map holds nothing else.
  EXPECT_EQ(p.at("lutKey"), static_cast<double>(lut_key(lut)));
  EXPECT_NE(find_lut(p.at("lutKey")), nullptr);
  // A LUT text that yields no key does not fail the list: the step stays, with neither `lut` nor
  // `lutKey`.
  EXPECT_TRUE((*steps)[1].parameters.empty());
}

TEST(Parameters, ActiveRuleAndResolution) {
  StepDto s{"core.basic", {}, 1.0, true};
  EXPECT_TRUE(is_active(s));
  // A NaN opacity counts as inactive, just as it would under a plain "opacity > 0", because
  // comparisons with NaN are false.
  for (auto [enabled, opacity] : {std::pair{false, 1.0}, {true, 0.0}, {true, -0.5}, {true, std::nan("")}})
    EXPECT_FALSE(is_active(StepDto{"x", {}, opacity, enabled}));

  const ParamDef defs[] = {{"a", -100, 100, 0},
                           {"b", 0, 1, 0.5},
                           {"c", -5, 5, 2},
                           {"d", std::nan(""), std::nan(""), 7}};
  s.parameters = {{"a", 250.0}, {"b", std::numeric_limits<double>::infinity()}, {"d", -1e9}, {"maskX", 3.0}};
  // One entry comes out per definition: a is clamped from 250 to 100, b is infinite and falls back
  // to its default 0.5 instead of the bound 1, c is not set and takes its default 2. maskX has no
  // definition and is left out.
  const ParamMap r = resolve_parameters(defs, s);
  EXPECT_EQ(r.size(), 4u);
  EXPECT_EQ(r.at("a"), 100.0);
  EXPECT_EQ(r.at("b"), 0.5);
  EXPECT_EQ(r.at("c"), 2.0);
  EXPECT_EQ(r.at("d"), -1e9);  // NaN bounds leave the value alone
  EXPECT_FALSE(r.contains("maskX"));

  ParamMap m;
  insert_param(m, "x", 1.0);
  insert_param(m, "x", 2.0);
  EXPECT_EQ(m.at("x"), 2.0);
  // Percent values are divided by 100, so 2 reads as 0.02; a key that is not in the map reads as
  // 0.
  EXPECT_EQ(percent_param(m, "x"), 0.02);
  EXPECT_EQ(percent_param(m, "missing"), 0.0);
}

TEST(Json, StrictParserAndWording) {
  // Duplicate keys are refused at any depth, but within one object only: the next line repeats `b`
  // in two sibling objects and passes.
  EXPECT_EQ(error_of(parse_json_strict(R"({"a":{"b":1,"b":2}})")), "duplicate field `b`");
  EXPECT_TRUE(parse_json_strict(R"([{"b":1},{"b":2}])"));
  // The brackets balance, so depth alone can be the reason for this error.
  EXPECT_EQ(error_of(parse_json_strict(std::string(300, '[') + std::string(300, ']'))), "recursion limit exceeded");
  // A whole floating value keeps its ".0", which tells it apart from an integer in the message.
  EXPECT_EQ(json_unexpected(Json(1.0)), "floating point `1.0`");
  EXPECT_EQ(json_unexpected(Json(-2)), "integer `-2`");
  EXPECT_EQ(json_unexpected(Json("a\"b")), "string \"a\\\"b\"");
  EXPECT_EQ(shortest_double(0.1), "0.1");
  EXPECT_EQ(shortest_double(1e300), "1e+300");
}

}  // namespace
}  // namespace lq::core

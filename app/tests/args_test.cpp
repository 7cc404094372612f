// The step and watermark readers: accepted shapes, defaults and the exact reasons.
#include <gtest/gtest.h>

#include <cmath>

#include "lq/app/dispatch/args.h"
#include "lq/testing/expected.h"

namespace lq::app {
namespace {

// Checks how command arguments in JSON become typed steps, watermarks and numbers, and the exact
// sentence a caller gets when one is refused. Small builders wrap a JSON fragment under the key a
// reader looks for, pass it to that reader and hand back its result, which holds either the value
// or an error text. The accepted-shape tests look inside the value, while the reason tests walk
// tables and compare whole messages, so both the wording and the order of the reader's checks are
// fixed here. The last test drives the single-number readers of one Args object to their limits.
Request json_request(const std::string& args) {
  Request r;
  r.name = "render_native";
  r.payload = Json::parse(args);
  return r;
}

// The fragment is pasted in as text, so it has to be a complete JSON value: `[]` becomes
// `{"steps":[]}`, and `null` reaches the reader as the value of a key that is present.
ArgResult<std::vector<lq::core::StepDto>> steps_of(const std::string& steps) {
  return read_steps(json_request(R"({"steps":)" + steps + "}"), "render_native", "steps");
}

// The key and command in this prefix must match the two literals that steps_of passes to
// read_steps.
std::string steps_error(const std::string& reason) {
  return "invalid args `steps` for command `render_native`: " + reason;
}

TEST(ReadSteps, AcceptedShapes) {
  auto empty = steps_of("[]");
  // ASSERT and not EXPECT, since the next line dereferences the result and must not run when it
  // holds an error.
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  // Five steps in two spellings: objects, where key order does not matter and the unknown `mode`
  // is ignored, and arrays read by position as effectId, enabled, opacity and an optional
  // parameters map.
  auto s = steps_of(
      R"([{"opacity":1,"enabled":true,"effectId":"core.basic","mode":"x","parameters":{"exposure":0.5,"flag":true,"lut":7,"name":"t","list":[1]}},
                       {"effectId":"filter.bw","enabled":false,"opacity":2.5},
                       {"effectId":"filter.bw","enabled":true,"opacity":-1,"parameters":{}},
                       ["core.basic",true,1],
                       ["filter.glow",false,0.25,{"amount":3}]])");
  ASSERT_TRUE(s) << s.error();
  ASSERT_EQ(s->size(), 5u);
  EXPECT_EQ((*s)[0].effect_id, "core.basic");
  EXPECT_TRUE((*s)[0].enabled);
  EXPECT_EQ((*s)[0].opacity, 1.0);
  EXPECT_EQ((*s)[0].parameters.at("exposure"), 0.5);
  // Parameter values are kept as numbers, so true becomes 1.0, while the string and the list
  // checked below are dropped without failing the step.
  EXPECT_EQ((*s)[0].parameters.at("flag"), 1.0);
  EXPECT_FALSE((*s)[0].parameters.contains("name"));
  EXPECT_FALSE((*s)[0].parameters.contains("list"));
  EXPECT_FALSE((*s)[1].enabled);
  // Opacity is not clamped on reading: 2.5 here and -1 in the next step come through unchanged, so
  // users of a step cannot assume a range.
  EXPECT_EQ((*s)[1].opacity, 2.5);
  EXPECT_TRUE((*s)[1].parameters.empty());
  EXPECT_EQ((*s)[2].opacity, -1.0);
  EXPECT_EQ((*s)[3].effect_id, "core.basic");
  // Three elements make a complete step; the absent fourth gives an empty map, just as a missing
  // `parameters` key does.
  EXPECT_TRUE((*s)[3].parameters.empty());
  EXPECT_EQ((*s)[4].parameters.at("amount"), 3.0);
}

// An absent `parameters` is accepted but an explicit null is refused, and `enabled` does not take
// 1 for true. A short array reports how many elements came before the missing one:
// `["core.basic",true]` gives 2 because opacity, the third, is required.
TEST(ReadSteps, Reasons) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{}", "invalid type: map, expected a sequence"},
      {"null", "invalid type: null, expected a sequence"},
      {"[1]", "invalid type: integer `1`, expected struct StepDto"},
      {R"(["core.basic"])", R"(invalid type: string "core.basic", expected struct StepDto)"},
      {R"([{"effectId":"a","opacity":1}])", "missing field `enabled`"},
      {R"([{"enabled":true,"opacity":1}])", "missing field `effectId`"},
      {R"([{"effectId":"a","enabled":true}])", "missing field `opacity`"},
      {R"([{"effectId":"a","enabled":true,"opacity":1,"parameters":null}])", "invalid type: null, expected a map"},
      {R"([{"effectId":"a","enabled":1,"opacity":1}])", "invalid type: integer `1`, expected a boolean"},
      // Members are tested before absences, in ascending key order.
      {R"([{"effectId":5,"opacity":1}])", "invalid type: integer `5`, expected a string"},
      {R"([{"opacity":"x","effectId":5,"enabled":true}])", "invalid type: integer `5`, expected a string"},
      {R"([{"effectId":"a","enabled":true,"opacity":"1"}])", R"(invalid type: string "1", expected f64)"},
      {R"([["core.basic",true]])", "invalid length 2, expected struct StepDto with 4 elements"},
      {"[[]]", "invalid length 0, expected struct StepDto with 4 elements"},
      {R"([["a",true,1,{},5]])", "invalid length 5, expected fewer elements"},
      {R"([["a",true,1,[]]])", "invalid type: sequence, expected a map"},
      // The first error ends the read.
      {R"([{"effectId":"a","enabled":true,"opacity":1},{"effectId":"b"}])", "missing field `enabled`"},
  };
  for (const auto& [steps, reason] : cases) {
    auto r = steps_of(steps);
    ASSERT_FALSE(r) << steps;
    EXPECT_EQ(r.error(), steps_error(reason)) << steps;
  }
  // The request's own name is still render_native while the message says legs_guide, so the
  // command in the text comes from the argument and not from the request.
  Request missing = json_request("{}");
  EXPECT_EQ(error_of(read_steps(missing, "legs_guide", "steps")),
            "invalid args `steps` for command `legs_guide`: command legs_guide missing required key steps");
}

// An empty string sends `{}`, which leaves the key out; other text becomes its value. The result
// has two layers, an error or an optional, so a watermark that was not given counts as a success.
ArgResult<std::optional<Watermark>> watermark_of(const std::string& value) {
  Request r = json_request(value.empty() ? "{}" : R"({"watermark":)" + value + "}");
  return read_watermark(r, "batch_save", "watermark");
}

std::string wm_error(const std::string& reason) {
  return "invalid args `watermark` for command `batch_save`: " + reason;
}

TEST(ReadWatermark, AcceptedShapes) {
  for (const char* none : {"", "null"}) {
    auto w = watermark_of(none);
    ASSERT_TRUE(w);
    EXPECT_FALSE(w->has_value());
  }
  auto minimal = watermark_of(R"({"light":[],"dark":[],"margin":0,"mode":"ignored"})");
  ASSERT_TRUE(minimal && minimal->has_value());
  // Comparing with a default Watermark shows that omitted optional keys leave the defaults in
  // place and that the unknown `mode` leaves no trace.
  EXPECT_EQ(**minimal, Watermark{});

  auto full = watermark_of(
      R"({"light":[0,255],"dark":[7],"artPos":"tl","logoPos":null,"corner":"br","margin":4294967295,
                              "image":"/logo.png","imageWidth":null,"opacity":1})");
  ASSERT_TRUE(full) << full.error();
  const Watermark& w = **full;
  EXPECT_EQ(w.light, (std::vector<std::uint8_t>{0, 255}));
  EXPECT_EQ(w.dark, (std::vector<std::uint8_t>{7}));
  EXPECT_EQ(w.art_pos, "tl");
  EXPECT_EQ(w.logo_pos, std::nullopt);
  EXPECT_EQ(w.corner, "br");
  // This is 2^32 - 1, the largest u32; one more, 4294967296, is refused for imageWidth in the
  // table of reasons.
  EXPECT_EQ(w.margin, 4294967295u);
  EXPECT_EQ(w.image, "/logo.png");
  EXPECT_EQ(w.image_width, std::nullopt);
  EXPECT_EQ(w.opacity, 1.0f);

  // Array order is light, dark, artPos, logoPos, corner, margin, image, imageWidth, opacity. The
  // six up to margin are enough, and the last three then stay empty.
  auto six = watermark_of(R"([[1],[2],"a","b","c",9])");
  ASSERT_TRUE(six) << six.error();
  EXPECT_EQ((*six)->margin, 9u);
  EXPECT_EQ((*six)->corner, "c");
  EXPECT_EQ((*six)->image, std::nullopt);
  EXPECT_EQ((*six)->opacity, std::nullopt);
  auto nine = watermark_of(R"([[],[],null,null,null,1,"i",30,0.5])");
  ASSERT_TRUE(nine);
  EXPECT_EQ((*nine)->image_width, 30u);
  EXPECT_EQ((*nine)->opacity, 0.5f);
}

// The length reported for a short array is the index of the first required element it lacks, not
// always its size: `[[],[]]` has 2 elements, but the three positions after them are optional, so
// reading stops at margin, index 5. An array that is too long reports its full size, as with 10.
TEST(ReadWatermark, Reasons) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"5", "invalid type: integer `5`, expected struct Watermark"},
      {R"("x")", R"(invalid type: string "x", expected struct Watermark)"},
      {R"({"light":[256],"dark":[],"margin":0})", "invalid value: integer `256`, expected u8"},
      {R"({"light":[-1],"dark":[],"margin":0})", "invalid value: integer `-1`, expected u8"},
      {R"({"light":[1.5],"dark":[],"margin":0})", "invalid type: floating point `1.5`, expected u8"},
      {R"({"light":["a"],"dark":[],"margin":0})", R"(invalid type: string "a", expected u8)"},
      {R"({"light":{},"dark":[],"margin":0})", "invalid type: map, expected a sequence"},
      {R"({"light":[],"dark":[],"margin":12.5})", "invalid type: floating point `12.5`, expected u32"},
      {R"({"light":[],"dark":[],"margin":-3})", "invalid value: integer `-3`, expected u32"},
      {R"({"light":[],"dark":[],"margin":0,"imageWidth":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"light":[],"dark":[],"margin":0,"opacity":"half"})", R"(invalid type: string "half", expected f32)"},
      {R"({"light":[],"dark":[],"margin":0,"corner":3})", "invalid type: integer `3`, expected a string"},
      {R"({"dark":[],"margin":0})", "missing field `light`"},
      {R"({"light":[],"margin":0})", "missing field `dark`"},
      {R"({"light":[],"dark":[]})", "missing field `margin`"},
      // Members are tested in ascending key order before absences are reported.
      {R"({"margin":"x","corner":1})", "invalid type: integer `1`, expected a string"},
      {"[]", "invalid length 0, expected struct Watermark with 9 elements"},
      {"[[]]", "invalid length 1, expected struct Watermark with 9 elements"},
      {"[[],[]]", "invalid length 5, expected struct Watermark with 9 elements"},
      {R"([[],[],"a","b","c"])", "invalid length 5, expected struct Watermark with 9 elements"},
      {R"([[],[],null,null,null,0,null,null,null,1])", "invalid length 10, expected fewer elements"},
      {R"([[],7])", "invalid type: integer `7`, expected a sequence"},
  };
  for (const auto& [value, reason] : cases) {
    auto r = watermark_of(value);
    ASSERT_FALSE(r) << value;
    EXPECT_EQ(r.error(), wm_error(reason)) << value;
  }
}

// The JSON spelling decides the type: -0 counts as an integer and passes as a whole number, while
// -0.0 is floating point and is refused although it equals zero.
TEST(ReadPlainArguments, NumbersAtTheirLimits) {
  Request r = json_request(R"({"a":0,"b":4294967295,"c":1e300,"d":-0.0,"e":1e-320,"f":18446744073709551615,"g":-0})");
  Args a("cmd", r);
  EXPECT_EQ(*a.whole("a"), 0u);
  EXPECT_EQ(*a.whole("g"), 0u);
  EXPECT_EQ(*a.whole("b"), 4294967295u);
  EXPECT_EQ(*a.number("c"), 1e300);
  // The first dereference opens the result, the second the optional inside it.
  EXPECT_TRUE(std::isinf(**a.optional_number("c")));  // a 32-bit float overflows to infinity
  // Negative zero compares equal to 0.0, so this does not test the sign.
  EXPECT_EQ(*a.number("d"), 0.0);
  // The value is 2^64 - 1, still an integer, so the reason blames its value; for `d` below it
  // blames the type.
  EXPECT_EQ(error_of(a.whole("f")),
            "invalid args `f` for command `cmd`: invalid value: integer `18446744073709551615`, expected u32");
  EXPECT_EQ(error_of(a.whole("d")),
            "invalid args `d` for command `cmd`: invalid type: floating point `-0.0`, expected u32");
  // The 64-bit reader takes the whole unsigned range.
  EXPECT_EQ(*a.optional_whole64("f"), std::optional<std::uint64_t>(18446744073709551615u));
  EXPECT_EQ(*a.optional_whole64("g"), std::optional<std::uint64_t>(0));
  // An absent key is a success holding an empty optional, but a present key of the wrong type is
  // still an error, as the next check shows.
  EXPECT_EQ(*a.optional_whole64("absent"), std::nullopt);
  EXPECT_EQ(error_of(a.optional_whole64("d")),
            "invalid args `d` for command `cmd`: invalid type: floating point `-0.0`, expected u64");
}

}  // namespace
}  // namespace lq::app

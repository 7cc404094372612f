// The texts exchanged with the desktop program: job file, result members, progress, base64.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "lq/psfilter/job_text.h"
#include "lq/psfilter/shared/base64.h"

namespace lq::psfilter {
namespace {

std::string b64(std::string_view s) {
  return encode_base64({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}

TEST(JobText, JsonQuoteEscapesOnlyWhatJsonNeeds) {
  EXPECT_EQ(json_quote("/tmp/a\"b\\c"), R"("/tmp/a\"b\\c")");
  EXPECT_EQ(json_quote(std::string("a\x01\n\x1F\x7F", 5)), "\"a\\u0001\\u000a\\u001f\x7F\"");
  EXPECT_EQ(json_quote("é▸"), "\"é▸\"");
  // Any path reads back the same through a JSON reader.
  const std::string odd = std::string("/tmp/q\"\t\\x\x02y\xC3\xA9", 15);
  EXPECT_EQ(nlohmann::json::parse(json_quote(odd)).get<std::string>(), odd);
}

TEST(JobText, JobFileMembersInOrder) {
  EXPECT_EQ(build_job_text(false, "/j/input.tif", "/j/output.tif", "/j/done.json", ""),
            R"({"version":1,"filter":true,"document":"Filter ▸ Lumaquill","input":"/j/input.tif",)"
            R"("output":"/j/output.tif","done":"/j/done.json"})");
  const std::string edit = R"({"effects":[],"id":"x"})";
  EXPECT_EQ(build_job_text(true, "i", "o", "d", b64(edit)),
            R"({"version":1,"filter":true,"silent":true,"document":"Filter ▸ Lumaquill","input":"i","output":"o",)"
            R"("done":"d","preset":{"effects":[],"id":"x"}})");
  // An edit that is not an object, or not base64, is left out; decoding stops at the first "=".
  EXPECT_TRUE(build_job_text(false, "i", "o", "d", "e30=!").ends_with(R"("preset":{}})"));
  for (const std::string& bad : std::vector<std::string>{b64("[1]"), "e30!", b64(" {}")})
    EXPECT_EQ(build_job_text(false, "i", "o", "d", bad).find("preset"), std::string::npos) << bad;
}

TEST(JobText, Base64RoundTripAndDecodingRules) {
  EXPECT_EQ(b64(""), "");
  EXPECT_EQ(b64("a"), "YQ==");
  EXPECT_EQ(b64(R"({"a":1})"), "eyJhIjoxfQ==");
  for (const auto& s : std::vector<std::string>{"", "a", "ab", "abc", "abcd", std::string("\xFF\x00\x10", 3)})
    EXPECT_EQ(decode_base64_strict(b64(s)), s);
  EXPECT_EQ(decode_base64_strict("YQ==garbage"), "a");  // stops at the first "="
  EXPECT_EQ(decode_base64_strict("YQ"), "a");
  EXPECT_EQ(decode_base64_strict(std::string("Y\0Q", 3)), "");  // NUL
  EXPECT_EQ(decode_base64_strict("Y Q"), "");
  EXPECT_TRUE(is_base64_text("Ab+/9="));
  for (const char* s : {"", "a b", "a-b", "a\n"}) EXPECT_FALSE(is_base64_text(s)) << s;
}

TEST(JobText, StringFieldOfTheResultFile) {
  struct Case {
    const char* text;
    const char* name;
    const char* expected;
  } cases[] = {
      {R"({"status":"applied"})", "status", "applied"},
      {R"({"status" :"applied"})", "status", ""},  // nothing may stand between
      {R"({"error":"a\"b\\c\nd\te"})", "error", "a\"b\\c d e"},
      {R"({"error":"x\u0041\u00e9\u001f"})", "error", "xA??"},
      {R"({"error":"x\u00)", "error", ""},  // fewer than five characters after u
      {R"({"error":"unterminated)", "error", ""},
      {R"({"status":"cancelled"})", "error", ""},
      {R"({"editB64":"eyJ9","status":"applied"})", "editB64", "eyJ9"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_string_field(c.text, c.name), c.expected) << c.text;
}

TEST(JobText, ProgressValue) {
  EXPECT_EQ(progress_value(R"({"stage":"render","value":0.475})"), 0.475);
  EXPECT_EQ(progress_value(R"({"stage":"render","value":null})"), 0.0);
  EXPECT_EQ(progress_value(R"({"stage":"x","value":   1.0})"), 1.0);
  EXPECT_EQ(progress_value(R"({"stage":"x","value":-2})"), -2.0);  // the caller drops it
  EXPECT_EQ(progress_value(R"({"v":1})"), std::nullopt);           // shorter than 8 bytes
  EXPECT_EQ(progress_value(R"({"stage":"render"})"), std::nullopt);
}

TEST(JobText, RgbMeanText) {
  EXPECT_EQ(rgb_mean_text({}), "0 0 0");
  const std::vector<std::uint16_t> px = {0, 10, 65535, 2, 20, 65535};
  EXPECT_EQ(rgb_mean_text(px), "1 15 65535");
  // Above 200,000 pixels every k-th pixel counts: here only the even ones (k = 2).
  std::vector<std::uint16_t> big(400'002 * 3, 0);
  for (std::size_t p = 0; p < 400'002; p += 2) big[p * 3] = 100;
  EXPECT_EQ(rgb_mean_text(big), "100 0 0");
}

}  // namespace
}  // namespace lq::psfilter

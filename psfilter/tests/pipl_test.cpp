// The property list written beside the library.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

namespace {

TEST(Pipl, DescribesTheFilter) {
  // Binary mode keeps line ends as they are on disk; in text mode Windows would turn CR LF into LF
  // and hide what the check below looks for.
  std::ifstream in(LQ_PIPL_JSON, std::ios::binary);
  const std::string text(std::istreambuf_iterator<char>(in), {});
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_FALSE(text.starts_with("\xEF\xBB\xBF"));
  // The ordered variant keeps members as written. The plain json type sorts its keys, and the
  // comparison of the key order would then say nothing about the file.
  const auto doc = nlohmann::ordered_json::parse(text);
  ASSERT_EQ(doc.size(), 1u);
  // A missing member makes at() throw, which fails the test at this point.
  const auto& p = doc.at("PiPLs").at(0);
  std::vector<std::string> keys;
  for (const auto& [k, v] : p.items()) keys.push_back(k);
  // clang-format off
  const std::vector<std::string> expected = {
      "Kind", "Name", "Category", "Version", "SubVersion", "ComponentVersionShortNum", "ComponentVersionMinorRevNum",
      "ComponentVersionDotRevNum", "ComponentName", "CodeMacARM64", "CodeMacIntel64", "CodeEntryPointWin64",
      "SupportedModes", "EnableInfo", "PlugInMaxSize", "MonitorScalingAware", "FilterLayerSupport", "FilterCaseInfo",
      "HasTerminology", "Terminology"};
  // clang-format on
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(p["Name"], "Lumaquill...");
  EXPECT_EQ(p["CodeEntryPointWin64"], "PluginMain");
  EXPECT_EQ(p["EnableInfo"], "in (PSHOP_ImageMode, RGBMode, RGB48Mode)");
  // A listed mode must be true exactly when it is RGBColor; a value that is not a boolean makes
  // get throw.
  for (const auto& [mode, on] : p["SupportedModes"].items()) EXPECT_EQ(on.get<bool>(), mode == "RGBColor") << mode;
  EXPECT_EQ(p["PlugInMaxSize"], nlohmann::ordered_json::parse("[2000000, 2000000]"));
  ASSERT_EQ(p["FilterCaseInfo"].size(), 7u);
  // All seven cases equal the first, so the flag checked next on the first one holds for the whole
  // list.
  for (const auto& c : p["FilterCaseInfo"]) EXPECT_EQ(c, p["FilterCaseInfo"][0]);
  EXPECT_EQ(p["FilterCaseInfo"][0]["WorksWithBlankData"], true);
  const auto& event = p["Terminology"]["Suites"][0]["Events"][0];
  EXPECT_EQ(event["Parameters"][0]["ParamKeyword"], "lEdt");
  EXPECT_EQ(event["Parameters"][0]["ParamType"], "TEXT");
  EXPECT_EQ(p["HasTerminology"]["ScopeString"], "5b1f3c2e-8a4d-4f0e-9c61-lumaquill-filter");
}

}  // namespace

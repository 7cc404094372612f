// The noise reading of the AI tool panel: proposals for measured levels, one measurement per
// photo, and a new one for another photo.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "lq/app/commands/noise_level.h"
#include "lq/app/core/guards.h"
#include "lq/app/start/app_start.h"
#include "recording.h"

namespace lq::app {
namespace {

// Checks the JSON text itself, so the member order and the number format count too. The expected
// values follow 0.35 + 0.06 × sigma for strength, held to 0.35..0.95, and 0.65 − 0.025 × sigma for
// sharpness, held to 0.35..0.65. Sigma 4 gives 0.59 and 0.55; sigma 20 meets both limits.
TEST(NoiseLevel, ProposalsFollowTheLevel) {
  const float inf = std::numeric_limits<float>::infinity();
  // JSON has no number for NaN or infinity, so sigma is null there, yet the proposals stay usable:
  // NaN gets those of level 0, infinity those of a very high level.
  const std::vector<std::pair<float, const char*>> cases = {
      {0.0f, R"({"sigma":0.0,"strength":0.35,"sharpness":0.65})"},
      {4.0f, R"({"sigma":4.0,"strength":0.59,"sharpness":0.55})"},
      {10.0f, R"({"sigma":10.0,"strength":0.95,"sharpness":0.4})"},
      {20.0f, R"({"sigma":20.0,"strength":0.95,"sharpness":0.35})"},
      {2.5f, R"({"sigma":2.5,"strength":0.5,"sharpness":0.5875})"},
      {-3.0f, R"({"sigma":-3.0,"strength":0.35,"sharpness":0.65})"},
      {std::nanf(""), R"({"sigma":null,"strength":0.35,"sharpness":0.65})"},
      {inf, R"({"sigma":null,"strength":0.95,"sharpness":0.35})"},
  };
  for (const auto& [sigma, json] : cases) EXPECT_EQ(noise_level_json(sigma), json) << sigma;
}

std::shared_ptr<Document> noisy_document(std::uint32_t key, double spread) {
  const std::size_t w = 160, h = 160;
  // The fixed seed repeats the same noise on every run; only `spread` sets two documents apart.
  std::mt19937 random(7);
  std::normal_distribution<double> noise(0.0, spread);
  lq::Samples16 pixels(w * h * 3);
  for (auto& p : pixels) p = static_cast<std::uint16_t>(std::clamp(std::round(30000.0 + noise(random)), 0.0, 65535.0));
  // The proxy is flat and the same for each document, so a difference between two readings can
  // only come from the 16-bit samples.
  lq::core::RgbaImage proxy(w, h, std::vector<float>(w * h * 4, 0.4f));
  return new_document(key, "n.png", "/photos/n.png", 16, PhotoInfo{}, lq::core::Rgb16Image{std::move(pixels), w, h},
                      std::move(proxy), std::nullopt, 1);
}

TEST(NoiseLevel, EachPhotoIsMeasuredOnce) {
  auto state = new_app_state();
  EXPECT_EQ(test::call(*state, "ai_noise_level", "{}").text, kNoPhotoOpen);

  ASSERT_TRUE(install_document(*state, noisy_document(1, 1500.0)));
  testing::internal::CaptureStderr();
  const test::Reply first = test::call(*state, "ai_noise_level", "{}");
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_EQ(first.kind, test::Reply::Json) << first.text;
  const double sigma = Json::parse(first.text)["sigma"].get<double>();
  EXPECT_GT(sigma, 1.0);
  // `rfind(text, 0) == 0` is a prefix test. The level goes back to float before it is formatted,
  // so that its two decimals match the log's.
  EXPECT_EQ(log.rfind(fmt::format("[ai] noise level {:.2f} of 255 (", static_cast<float>(sigma)), 0), 0u) << log;
  EXPECT_TRUE(log.ends_with(" ms)\n")) << log;

  testing::internal::CaptureStderr();
  // The same text with nothing logged shows that the stored reading answered and no second
  // measurement ran.
  EXPECT_EQ(test::call(*state, "ai_noise_level", "{}").text, first.text);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  ASSERT_TRUE(install_document(*state, noisy_document(2, 100.0)));
  testing::internal::CaptureStderr();
  const test::Reply other = test::call(*state, "ai_noise_level", "{}");
  EXPECT_NE(testing::internal::GetCapturedStderr(), "");
  EXPECT_LT(Json::parse(other.text)["sigma"].get<double>(), sigma);
}

}  // namespace
}  // namespace lq::app

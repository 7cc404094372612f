#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "lq/core/filters.h"
#include "lq/core/filters/colour.h"
#include "lq/core/gamma.h"
#include "lq/core/testing/pictures.h"

namespace lq::core {
namespace {

using testing::from_gamma;

using testing::gamma_at;

void expect_gamma(const Rgb& got, const Rgb& want, const std::string& what, double tol = 2e-4) {
  EXPECT_NEAR(got.r, want.r, tol) << what << " red";
  EXPECT_NEAR(got.g, want.g, tol) << what << " green";
  EXPECT_NEAR(got.b, want.b, tol) << what << " blue";
}

// One pixel through a colour filter: input and expected output in gamma.
struct PixelCase {
  const char* what;
  const char* id;
  ParamMap params;
  Rgb in, out;
};

TEST(ColourFilters, PixelCases) {
  const double mid = 0.5;
  // clang-format off
  const PixelCase cases[] = {
      // Hue 30 is (1, 0.5, 0): red lifts toward its square root, green (0.5) stays, blue drops toward its square.
      {"graduated colour, top", "filter.graduated-color", {{"color", 30}, {"strength", 100}, {"position", 100}},
       {mid, mid, mid}, {std::sqrt(0.5), mid, 0.25}},
      {"graduated colour, side 1 leaves the top", "filter.graduated-color",
       {{"color", 30}, {"strength", 100}, {"position", 100}, {"side", 1}}, {mid, mid, mid}, {mid, mid, mid}},
      // Cross processing of mid grey: the curves keep 0.5, only the fades move a channel.
      {"cross process blue/yellow", "filter.cross-process", {{"variant", 0}, {"strength", 100}},
       {mid, mid, mid}, {mid, mid, 0.5 * 0.78 + 0.18 * 0.22}},
      {"cross process green/magenta", "filter.cross-process", {{"variant", 1}, {"strength", 100}},
       {mid, mid, mid}, {mid, 0.5 * 0.88 + 0.18 * 0.12, mid}},
      {"cross process red/cyan", "filter.cross-process", {{"variant", 2}, {"strength", 50}},
       {mid, mid, mid}, {mid + (0.5 * 0.9 + 0.18 * 0.1 - mid) * 0.5, mid, mid}},
      {"cross process curve", "filter.cross-process", {{"variant", 0}, {"strength", 100}},
       {0.8, 0.8, 0.2}, {0.8 + 4 * 0.4 * 0.8 * 0.2 * 0.3, 0.8 + 4 * 0.3 * 0.8 * 0.2 * 0.3,
                         (0.2 - 4 * 0.35 * 0.2 * 0.8 * -0.3) * 0.78 + 0.18 * 0.22}},
      // Colour accent: a grey pixel becomes its luma, a far hue fades, the kept hue is boosted.
      {"accent grey", "filter.color-accent", {{"desaturate", 100}}, {0.3, 0.3, 0.3}, {0.3, 0.3, 0.3}},
      {"accent nearly grey", "filter.color-accent", {{"desaturate", 100}, {"keepHue", 0}}, {0.52, 0.5, 0.5},
       {luma(0.52, 0.5, 0.5), luma(0.52, 0.5, 0.5), luma(0.52, 0.5, 0.5)}},
      {"accent far hue", "filter.color-accent", {{"desaturate", 100}, {"keepHue", 0}, {"range", 30}},
       {0.2, 0.6, 0.6}, {luma(0.2, 0.6, 0.6), luma(0.2, 0.6, 0.6), luma(0.2, 0.6, 0.6)}},
      {"accent kept hue", "filter.color-accent", {{"keepHue", 0}, {"range", 30}, {"boost", 50}},
       {0.6, 0.3, 0.3}, {luma(0.6, 0.3, 0.3) + (0.6 - luma(0.6, 0.3, 0.3)) * 1.3,
                         luma(0.6, 0.3, 0.3) + (0.3 - luma(0.6, 0.3, 0.3)) * 1.3,
                         luma(0.6, 0.3, 0.3) + (0.3 - luma(0.6, 0.3, 0.3)) * 1.3}},
  };
  // clang-format on
  for (const PixelCase& c : cases) {
    const auto out = run_filter_step(c.id, from_gamma({c.in}), c.params, {});
    ASSERT_TRUE(out) << c.what;
    expect_gamma(gamma_at(*out, 0), c.out, c.what);
  }
}

TEST(ColourFilters, SplitToneStep) {
  // Highlights take the highlight hue, shadows the shadow hue; the tints have zero luma.
  const Rgb bright = split_tone({0.9, 0.9, 0.9}, 0, 1, 240, 1, 0);
  EXPECT_NEAR(bright.r, 0.9 + 0.45 * (1 - 0.2126), 1e-12);
  EXPECT_NEAR(luma(bright.r, bright.g, bright.b), 0.9, 1e-12);
  const Rgb dark = split_tone({0.1, 0.1, 0.1}, 0, 1, 240, 1, 0);
  EXPECT_NEAR(dark.b, 0.1 + 0.45 * (1 - 0.0722), 1e-12);
  // Balance moves the split: +1 adds 0.3 to the luma that weighs the two.
  const Rgb mid = split_tone({0.3, 0.3, 0.3}, 0, 1, 240, 0, 1);
  EXPECT_NEAR(mid.r, 0.3 + 0.45 * (1 - 0.2126) * smoothstep(0.2, 0.85, 0.6), 1e-12);
  // The filter is this step through the gamma round trip.
  const auto out = run_filter_step(
      "filter.split-tone", from_gamma({{0.7, 0.4, 0.2}}),
      {{"highlightHue", 50}, {"highlightSat", 80}, {"shadowHue", 200}, {"shadowSat", 40}, {"balance", -30}}, {});
  ASSERT_TRUE(out);
  expect_gamma(gamma_at(*out, 0), split_tone({0.7, 0.4, 0.2}, 50, 0.8, 200, 0.4, -0.3), "split tone");
}

TEST(ColourFilters, GradingTintsKeepLumaAndLiftsMoveIt) {
  const std::vector<Rgb> colours = {{0.2, 0.3, 0.4}, {0.5, 0.45, 0.4}, {0.7, 0.6, 0.75}, {0.35, 0.5, 0.3}};
  const auto tinted = run_filter_step("filter.color-grading", from_gamma(colours),
                                      {{"shadowSat", 30}, {"midSat", 25}, {"midHue", 100}, {"highlightSat", 30}}, {});
  ASSERT_TRUE(tinted);
  for (std::size_t i = 0; i < colours.size(); ++i) {
    const Rgb g = gamma_at(*tinted, i);
    EXPECT_NEAR(luma(g.r, g.g, g.b), luma(colours[i].r, colours[i].g, colours[i].b), 2e-4) << i;
  }
  // A mid-grey pixel with only a midtone lift rises by 0.25 times its midtone weight.
  const auto lifted = run_filter_step("filter.color-grading", from_gamma({{0.5, 0.5, 0.5}}),
                                      {{"shadowSat", 0}, {"highlightSat", 0}, {"midLum", 100}}, {});
  ASSERT_TRUE(lifted);
  const double ws = 1 - smoothstep(0.115, 0.545, 0.5), wh = smoothstep(0.455, 0.885, 0.5);
  expect_gamma(gamma_at(*lifted, 0),
               {0.5 + 0.25 * (1 - ws - wh), 0.5 + 0.25 * (1 - ws - wh), 0.5 + 0.25 * (1 - ws - wh)}, "midtone lift");
  // Balance +100 shifts the weighting luma by 0.2: the same pixel now counts mostly as highlight.
  const auto shifted = run_filter_step("filter.color-grading", from_gamma({{0.5, 0.5, 0.5}}),
                                       {{"shadowSat", 0}, {"highlightSat", 0}, {"highlightLum", 100}, {"balance", 100}},
                                       {});
  ASSERT_TRUE(shifted);
  EXPECT_NEAR(gamma_at(*shifted, 0).r, 0.5 + 0.25 * smoothstep(0.455, 0.885, 0.7), 2e-4);
}

TEST(CastRemover, GainsAndTheirGuards) {
  const Rgb g = cast_remover_gains(2.0, 1.0, 0.0, 4.0, 1.0, 0.0);
  EXPECT_DOUBLE_EQ(g.r, 0.5);
  EXPECT_DOUBLE_EQ(g.g, 1.0);
  EXPECT_DOUBLE_EQ(g.b, 1.0);  // a channel whose mean is zero keeps gain 1
  const Rgb warm = cast_remover_gains(2.0, 1.0, 1.0, 4.0, 0.5, 1.0);
  EXPECT_DOUBLE_EQ(warm.r, 1.0 + (1.0 / 3.0 / 0.5 - 1.0) * 0.5 * 0.4);
  const double inf = std::numeric_limits<double>::infinity();
  const Rgb bad = cast_remover_gains(inf, 1.0, 1.0, 4.0, 1.0, 0.0);
  EXPECT_TRUE(std::isfinite(bad.r) && std::isfinite(bad.g) && std::isfinite(bad.b));
}

TEST(CastRemover, OnPictures) {
  // A tinted flat picture becomes grey at full strength without warmth kept.
  const auto grey = run_filter_step("filter.cast-remover", from_gamma({{0.6, 0.5, 0.3}}, 8),
                                    {{"strength", 100}, {"keepWarmth", 0}}, {});
  ASSERT_TRUE(grey);
  expect_gamma(gamma_at(*grey, 3), {1.4 / 3, 1.4 / 3, 1.4 / 3}, "grey world");
  // A picture without red: red stays 0, nothing becomes NaN.
  const auto no_red = run_filter_step("filter.cast-remover", from_gamma({{0.0, 0.6, 0.2}}, 8), {{"strength", 100}}, {});
  ASSERT_TRUE(no_red);
  EXPECT_EQ(no_red->pixels[0], 0.0f);
  expect_gamma(gamma_at(*no_red, 0), {0.0, 0.8 / 3, 0.2 * (1 + (0.8 / 3 / 0.2 - 1) * 0.88)}, "no red");
  // All sampled pixels outside the mid-tones: the picture is returned as it was.
  const RgbaImage dark = from_gamma({{0.05, 0.02, 0.01}, {0.01, 0.06, 0.0}}, 4);
  const auto kept = run_filter_step("filter.cast-remover", dark, {{"strength", 100}}, {});
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->pixels, dark.pixels);
}

}  // namespace
}  // namespace lq::core

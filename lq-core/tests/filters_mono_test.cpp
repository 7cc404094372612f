/*
 * Runs the black-and-white, sepia, duotone and old-photo steps by their filter id on a few small
 * pictures and compares the pixels with formulas written out here or with the building blocks
 * split_tone and apply_basic_mapped. Colours go in and are checked as gamma-encoded values through
 * from_gamma and gamma_at, while direct reads of the pixel buffer are used where only order or
 * exact equality matters. Each test switches off the settings it is not about, so that one term of
 * the result can be checked alone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "lq/core/filters.h"
#include "lq/core/filters/colour.h"
#include "lq/core/gamma.h"
#include "lq/core/testing/pictures.h"

namespace lq::core {
namespace {

using testing::from_gamma;

using testing::gamma_at;

// The order matters: LensWeights reads entry 0 as its red and entry 1 as its blue sky.
const std::vector<Rgb> kColours = {{0.8, 0.3, 0.2},
                                   {0.3, 0.6, 0.9},
                                   {0.5, 0.5, 0.5},
                                   {0.1, 0.7, 0.2},
                                   {0.95, 0.9, 0.6}};

TEST(MonoFilters, BwIsGreyAndSepiaIsWarm) {
  const RgbaImage in = from_gamma(kColours);
  const auto bw = run_filter_step("filter.bw", in, {}, {});
  const auto sepia = run_filter_step("filter.sepia", in, {}, {});
  ASSERT_TRUE(bw && sepia);
  for (std::size_t i = 0; i < kColours.size(); ++i) {
    const float* p = bw->pixels.data() + i * 4;
    EXPECT_EQ(p[0], p[1]) << i;
    EXPECT_EQ(p[1], p[2]) << i;
    const float* s = sepia->pixels.data() + i * 4;
    // This must hold for the blue entry too, whose own red (0.3) is far below its blue (0.9).
    EXPECT_GT(s[0], s[2]) << i;
  }
}

TEST(MonoFilters, LensWeights) {
  const RgbaImage in = from_gamma(kColours);
  // Without lens strength the weights are 0.3, 0.59, 0.11 whatever the hue.
  for (double hue : {0.0, 130.0, 250.0}) {
    const auto out = run_filter_step("filter.bw", in, {{"filterHue", hue}, {"filterStrength", 0}, {"contrast", 0}}, {});
    ASSERT_TRUE(out);
    for (std::size_t i = 0; i < kColours.size(); ++i) {
      // For the first colour the sum is 0.24 + 0.177 + 0.022 = 0.439.
      const Rgb& c = kColours[i];
      EXPECT_NEAR(gamma_at(*out, i).r, 0.3 * c.r + 0.59 * c.g + 0.11 * c.b, 2e-4) << hue << " " << i;
    }
  }
  // A red lens darkens a blue sky and lightens red.
  const auto plain = run_filter_step("filter.bw", in, {{"filterStrength", 0}}, {});
  const auto red = run_filter_step("filter.bw", in, {{"filterHue", 0}, {"filterStrength", 100}}, {});
  ASSERT_TRUE(plain && red);
  // Pixels hold four floats, so index 4 is the first channel of the second colour, the blue one,
  // and index 0 that of the red one.
  EXPECT_LT(red->pixels[4], plain->pixels[4]);
  EXPECT_GT(red->pixels[0], plain->pixels[0]);
  // Brightness multiplies the grey by 2^(0.8 b) before the contrast.
  const auto bright = run_filter_step("filter.bw", from_gamma({{0.3, 0.3, 0.3}}), {{"brightness", 50}, {"contrast", 0}},
                                      {});
  ASSERT_TRUE(bright);
  // Brightness 50 counts as b = 0.5, so the factor is 2^0.4, about 1.32, and the grey rises from
  // 0.3 to about 0.396.
  EXPECT_NEAR(gamma_at(*bright, 0).g, 0.3 * std::exp2(0.4), 2e-4);
  // A toner colours the grey by the split-toning step (shadows at 0.7 of the strength).
  const auto toned = run_filter_step("filter.bw", from_gamma({{0.6, 0.6, 0.6}}),
                                     {{"contrast", 0}, {"tonerHue", 200}, {"tonerStrength", 80}}, {});
  ASSERT_TRUE(toned);
  // The highlight pair comes first, then the shadow pair: strength 80 becomes 0.8, and the shadows
  // get 0.7 * 0.8 = 0.56 at the same hue.
  const Rgb want = split_tone({0.6, 0.6, 0.6}, 200, 0.8, 200, 0.56, 0);
  const Rgb got = gamma_at(*toned, 0);
  EXPECT_NEAR(got.r, want.r, 2e-4);
  EXPECT_NEAR(got.b, want.b, 2e-4);
}

TEST(MonoFilters, Duotone) {
  const RgbaImage in = from_gamma(kColours);
  const auto plain = run_filter_step("filter.duotone", in, {{"strength", 0}, {"contrast", 0}}, {});
  ASSERT_TRUE(plain);
  for (std::size_t i = 0; i < kColours.size(); ++i) {
    const Rgb& c = kColours[i];
    const Rgb g = gamma_at(*plain, i);
    // Duotone weighs the channels differently from filter.bw: the first colour gives 0.312 + 0.177
    // + 0.004 = 0.493.
    EXPECT_NEAR(g.r, 0.39 * c.r + 0.59 * c.g + 0.02 * c.b, 2e-4) << i;
    EXPECT_EQ(plain->pixels[i * 4], plain->pixels[i * 4 + 2]) << i;
  }
  // Mid grey: highlight weight smoothstep(0.2, 0.85, 0.5), about 0.44.
  const auto toned = run_filter_step("filter.duotone", from_gamma({{0.5, 0.5, 0.5}}),
                                     {{"shadowHue", 220}, {"highlightHue", 40}, {"strength", 100}, {"contrast", 0}},
                                     {});
  ASSERT_TRUE(toned);
  // t = 0.3 / 0.65 = 0.4615, and t * t * (3 - 2t) = 0.442.
  EXPECT_NEAR(smoothstep(0.2, 0.85, 0.5), 0.44, 0.005);
  const Rgb want = split_tone({0.5, 0.5, 0.5}, 40, 1.0, 220, 1.0, 0);
  const Rgb got = gamma_at(*toned, 0);
  EXPECT_NEAR(got.r, want.r, 2e-4);
  EXPECT_NEAR(got.g, want.g, 2e-4);
  EXPECT_NEAR(got.b, want.b, 2e-4);
}

TEST(MonoFilters, OldPhotoAtAgeZeroIsItsGrain) {
  const RgbaImage in = from_gamma(kColours, 6);
  const auto aged = run_filter_step("filter.old-photo", in, {{"age", 0}, {"grain", 40}}, {});
  const BasicPair grain[] = {{"grain", 40}};
  // Grain alone, through the basic adjustment, is the whole expectation, so age 0 may add nothing
  // beyond the tolerance.
  const auto expected = apply_basic_mapped(in, grain, {});
  ASSERT_TRUE(aged && expected);
  for (std::size_t i = 0; i < in.pixels.size(); ++i) EXPECT_NEAR(aged->pixels[i], expected->pixels[i], 2e-5) << i;
  // With age the print fades and warms.
  const auto old = run_filter_step("filter.old-photo", from_gamma({{0.5, 0.5, 0.5}}, 3), {{"age", 100}, {"grain", 0}},
                                   {});
  ASSERT_TRUE(old);
  // The input is neutral and the grain is off, so red above blue can only come from the ageing.
  EXPECT_GT(old->pixels[4 * 1 + 0], old->pixels[4 * 1 + 2]);
}

}  // namespace
}  // namespace lq::core

// The engine side of AI denoise: noise level, denoise mix and the plain detail layer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "lq/core/restore/denoise_mix.h"
#include "lq/core/restore/detail_layer.h"
#include "lq/core/restore/noise_level.h"

namespace lq::core {
namespace {

std::vector<std::uint16_t> grey16(std::size_t w, std::size_t h, std::uint16_t v) {
  return std::vector<std::uint16_t>(w * h * 3, v);
}

TEST(NoiseLevel, SizesBlocksAndFlatPictures) {
  EXPECT_EQ(estimate_noise_level(grey16(65, 1000, 30000), 65, 1000), 0.0f);
  EXPECT_EQ(estimate_noise_level(grey16(160, 64, 30000), 160, 64), 0.0f);
  for (std::uint16_t v : {std::uint16_t{0}, std::uint16_t{30000}, std::uint16_t{65535}})
    EXPECT_EQ(estimate_noise_level(grey16(300, 200, v), 300, 200), 0.0f);
  // A count that does not match the size reads nothing.
  EXPECT_EQ(estimate_noise_level(grey16(66, 66, 30000), 66, 67), 0.0f);
  EXPECT_EQ(estimate_noise_level({}, 1u << 31, 1u << 31), 0.0f);
}

// Each 96 x 96 cell holds a checkerboard of ±amplitude around mid grey, whose Laplacian
// response is 16 × amplitude at every pixel.
std::vector<std::uint16_t> checkered_cells(std::size_t cols, std::size_t rows, const std::vector<int>& amplitude,
                                           std::size_t& w, std::size_t& h) {
  w = 96 * (cols - 1) + 66, h = 96 * (rows - 1) + 66;
  std::vector<std::uint16_t> px(w * h * 3);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      const int a = amplitude[(y / 96) * cols + x / 96];
      const int v = 30000 + ((x + y) % 2 ? a : -a);
      for (int c = 0; c < 3; ++c) px[(y * w + x) * 3 + c] = static_cast<std::uint16_t>(v);
    }
  return px;
}

double block_value(int amplitude) { return 16.0 * amplitude / 65535.0 * 3844.0 * 5.434071008131721e-5 * 255.0; }

TEST(NoiseLevel, OneBlockAndTheTenthPercentileOfTwentyFive) {
  std::size_t w, h;
  auto one = checkered_cells(1, 1, {100}, w, h);
  EXPECT_EQ(w, 66u);
  EXPECT_NEAR(estimate_noise_level(one, w, h), block_value(100), 1e-3);
  // 25 accepted blocks with amplitudes 10, 20, … in shuffled order: index 2 is the third smallest.
  std::vector<int> amps(25);
  for (int i = 0; i < 25; ++i) amps[i] = 10 * (1 + (i * 7) % 25);
  auto many = checkered_cells(5, 5, amps, w, h);
  EXPECT_NEAR(estimate_noise_level(many, w, h), block_value(30), 1e-3);
  // Two blocks on a 160 x 66 picture: the smaller one is the answer.
  std::vector<std::uint16_t> two(160 * 66 * 3);
  for (std::size_t y = 0; y < 66; ++y)
    for (std::size_t x = 0; x < 160; ++x)
      for (int c = 0; c < 3; ++c)
        two[(y * 160 + x) * 3 + c] = static_cast<std::uint16_t>(30000 + ((x + y) % 2 ? 1 : -1) * (x < 96 ? 200 : 50));
  EXPECT_NEAR(estimate_noise_level(two, 160, 66), block_value(50), 1e-3);
}

// ---- denoise mix ----------------------------------------------------------------------------

TEST(DenoiseMix, MismatchedImagesFailCleanly) {
  const auto a = grey16(8, 8, 1000);
  const auto b = grey16(8, 7, 1000);
  EXPECT_FALSE(mix_denoised(a, b, 8, 8, 1.0f));
  EXPECT_FALSE(mix_denoised(b, a, 8, 8, 1.0f));
  EXPECT_FALSE(mix_denoised(a, a, 8, 9, 1.0f));
  EXPECT_FALSE(mix_denoised({}, {}, 0, 0, 1.0f));
  const auto ok = mix_denoised(a, a, 8, 8, std::nanf(""));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->base.size(), 64u);
  for (auto d : ok->detail) EXPECT_EQ(d, 0);
}

TEST(DenoiseMix, TheGuideStoresDetailBeyondTheNoiseThreshold) {
  // Source: a single bright dot the denoised copy lacks.
  auto src = grey16(21, 21, 20000);
  const auto den = grey16(21, 21, 20000);
  for (int c = 0; c < 3; ++c) src[(10 * 21 + 10) * 3 + c] = 40000;
  const auto full = mix_denoised(src, den, 21, 21, 0.0f);
  const auto thresholded = mix_denoised(src, den, 21, 21, 255.0f);  // threshold 1.2
  ASSERT_TRUE(full && thresholded);
  EXPECT_GT(full->detail[10 * 21 + 10], 1000);
  EXPECT_LT(full->detail[10 * 21 + 9], 0);
  EXPECT_EQ(thresholded->detail[10 * 21 + 10], 0);
  const Floats L = oklab_lightness_plane(den, 21, 21);
  EXPECT_EQ(full->base[0], static_cast<std::uint16_t>(std::round(L[0] * 65535.0)));
}

TEST(DenoiseMix, StrengthZeroKeepsTheSourceAndStrengthOneTakesTheDenoisedColour) {
  const std::uint16_t src[3] = {40000, 20000, 30000}, den[3] = {30000, 30000, 30000};
  DenoiseMixGuide guide{{30000}, {0}};
  for (float m : {0.0f, -1.0f, std::nanf("")}) {
    const auto out = mix_denoised_rows(guide, 0, src, den, m);
    EXPECT_EQ(out, (std::array<float, 3>{40000, 20000, 30000}));
  }
  EXPECT_EQ(mix_denoised_rows(guide, 5, src, den, 1.0f), (std::array<float, 3>{40000, 20000, 30000}));

  // At strength 1 a grey denoised pixel takes the source grey: its chroma goes, and the
  // lightness moves by the "high" weight of the base tone.
  const auto out = mix_denoised_rows(guide, 0, src, den, 1.0f);
  const std::uint16_t q[3] = {static_cast<std::uint16_t>(std::round(out[0])),
                              static_cast<std::uint16_t>(std::round(out[1])),
                              static_cast<std::uint16_t>(std::round(out[2]))};
  const OkLab mixed = oklab_of_rgb16(q), o = oklab_of_rgb16(src), d = oklab_of_rgb16(den);
  EXPECT_NEAR(mixed.a, d.a, 2e-4);
  EXPECT_NEAR(mixed.b, d.b, 2e-4);
  const float p = 30000.0f / 65535.0f;  // below 0.55: shadows band, t = (p − 0.3) × 4
  const float t = std::clamp((p - 0.30f) * 4.0f, 0.0f, 1.0f), s = t * t * (3 - 2 * t);
  const float high = 1.0f + (0.85f - 1.0f) * s;
  EXPECT_NEAR(mixed.L, o.L + (d.L - o.L) * high, 2e-4);
}

TEST(DenoiseMix, TheToneBandsMeetAtFiftyFivePercent) {
  const std::uint16_t src[3] = {30000, 30000, 30000}, den[3] = {36000, 36000, 36000};
  const OkLab o = oklab_of_rgb16(src), d = oklab_of_rgb16(den);
  // Strength 0.5: A = 1, E = 0, so the lightness weight is the "low" weight.
  for (std::uint16_t base : {std::uint16_t{36044}, std::uint16_t{36045}}) {
    const DenoiseMixGuide guide{{base}, {0}};
    const auto out = mix_denoised_rows(guide, 0, src, den, 0.5f);
    const std::uint16_t q[3] = {static_cast<std::uint16_t>(std::round(out[0])),
                                static_cast<std::uint16_t>(std::round(out[1])),
                                static_cast<std::uint16_t>(std::round(out[2]))};
    EXPECT_NEAR((oklab_of_rgb16(q).L - o.L) / (d.L - o.L), 0.62, 0.01) << base;
  }
}

TEST(DenoiseMix, LuminanceBandOfTheAreaMask) {
  MaskSpec mask;
  mask.lum = false;
  EXPECT_EQ(restore_luma_weight(mask, 0.9, 0.9, 0.9), 1.0);
  mask.lum = true;
  mask.lum_lo = 0.0, mask.lum_hi = 1.0;
  EXPECT_EQ(restore_luma_weight(mask, 0.0, 0.0, 0.0), 1.0);
  mask.lum_lo = 0.5, mask.lum_hi = 1.0, mask.lum_soft = 0.0;    // softness 0 uses 0.001
  EXPECT_EQ(restore_luma_weight(mask, 0.18, 0.18, 0.18), 0.0);  // encoded 0.46
  EXPECT_EQ(restore_luma_weight(mask, 0.3, 0.3, 0.3), 1.0);
  mask.lum_soft = 0.2;  // the ramp reaches a full softness below the band, a quarter inside
  EXPECT_GT(restore_luma_weight(mask, 0.12, 0.12, 0.12), 0.0);
  EXPECT_LT(restore_luma_weight(mask, 0.25, 0.25, 0.25), 1.0);  // encoded 0.537, inside 0.5 + 0.05
  EXPECT_EQ(restore_luma_weight(mask, 0.3, 0.3, 0.3), 1.0);
}

// ---- detail layer ---------------------------------------------------------------------------

TEST(DetailLayer, FlatWeakAndSinglePixelDetail) {
  for (auto v : restore_detail(grey16(30, 20, 33000), 30, 20)) ASSERT_EQ(v, 0);
  EXPECT_TRUE(restore_detail(grey16(30, 20, 33000), 30, 21).empty());

  auto dot = grey16(31, 31, 20000);
  for (int c = 0; c < 3; ++c) dot[(15 * 31 + 15) * 3 + c] = 60000;
  const auto layer = restore_detail(dot, 31, 31);
  EXPECT_GT(layer[15 * 31 + 15], 0);
  EXPECT_LE(layer[15 * 31 + 15], 218);  // bounded by 0.02 / 6 above its own value

  // A ripple of ±100 16-bit steps is below the 0.002 soft threshold.
  std::vector<std::uint16_t> ripple(40 * 40 * 3);
  for (std::size_t i = 0; i < 40 * 40; ++i)
    for (int c = 0; c < 3; ++c)
      ripple[i * 3 + c] = static_cast<std::uint16_t>(30000 + ((i % 40 + i / 40) % 2 ? 60 : -60));
  for (auto v : restore_detail(ripple, 40, 40)) ASSERT_EQ(v, 0);

  // 1 x N and N x 1 pictures: border neighbourhoods are cut.
  EXPECT_EQ(restore_detail(grey16(1, 9, 100), 1, 9).size(), 9u);
  EXPECT_EQ(restore_detail(grey16(9, 1, 100), 9, 1).size(), 9u);
}

}  // namespace
}  // namespace lq::core

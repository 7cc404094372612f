// The basic adjustments on the card against the processor's, and the uniform block word by word.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>

#include "lq/core/basic.h"
#include "lq/core/image.h"
#include "lq/gpu/basic_kernels.h"
#include "lq/gpu/dispatch.h"
#include "vulkan_device.h"

namespace lq::gpu {
namespace {

using lq::core::BasicParams;
using lq::core::RgbaImage;

// The block is stored as 32-bit words, so a float slot has to be read back by its bits. A numeric
// conversion would turn the pattern of 1.0f into 1065353216.
float word_float(std::uint32_t w) { return std::bit_cast<float>(w); }

// Pins the word layout: integers in words 0 to 11, floats from word 12, white balance in 36 to 39,
// then mixer entries of four words from word 40. Moving a field in the block means changing the
// indices here too.
TEST(GpuBasicUniforms, ExamplesWordByWord) {
  const PhotoFrame frame{40, 30, 0, 0};
  {
    const auto u = basic_uniforms(lq::core::resolve_basic_parameters({}), 40, 30, frame, 64);
    // Neutral: gains 1, no shoulder, white balance off, every switch off.
    const std::array<std::uint32_t, 12> ints = {40, 30, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // The length comes from ints, so just the first twelve words are compared here.
    EXPECT_TRUE(std::equal(ints.begin(), ints.end(), u.words.begin()));
    EXPECT_EQ(word_float(u.words[12]), 1.0f);
    EXPECT_EQ(word_float(u.words[13]), 1.0f);
    EXPECT_EQ(word_float(u.words[14]), 1.0f);
    EXPECT_EQ(word_float(u.words[15]), 64.0f);
    EXPECT_EQ(word_float(u.words[27]), 0.5f);
    EXPECT_EQ(word_float(u.words[29]), 40.0f / 30.0f);
    // Words 30 and 31 hold the full photo's width and height minus one: 40 x 30 gives 39 and 29.
    EXPECT_EQ(word_float(u.words[30]), 39.0f);
    EXPECT_EQ(word_float(u.words[31]), 29.0f);
    EXPECT_EQ(word_float(u.words[33]), 1.0f);  // grain cell below 1 pixel is 1
    const std::array<float, 4> wb = {1, 1, 1, 0};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(word_float(u.words[36 + i]), wb[i]);
    // Words 40 to 71 are eight mixer entries of four words, all zero when no mixer value is set.
    for (int i = 40; i < 72; ++i) EXPECT_EQ(u.words[i], 0u) << i;
  }
  {
    const auto u = basic_uniforms(lq::core::resolve_basic_parameters({{"exposure", 1.0}}), 40, 30, frame, 64);
    EXPECT_EQ(u.words[4], 1u);
    // One unit of exposure doubles the light, so all three channel gains become 2, and word 34
    // carries 2 as well.
    for (int i = 12; i < 15; ++i) EXPECT_EQ(word_float(u.words[i]), 2.0f);
    EXPECT_EQ(word_float(u.words[34]), 2.0f);
  }
  {
    const auto u = basic_uniforms(lq::core::resolve_basic_parameters({{"temperature", 50.0}}), 40, 30, frame, 64);
    EXPECT_EQ(u.words[4], 1u);
    EXPECT_NEAR(word_float(u.words[12]), 1.14354, 5e-6);
    EXPECT_NEAR(word_float(u.words[13]), 0.97446, 5e-6);
    EXPECT_NEAR(word_float(u.words[14]), 0.83038, 5e-6);
    // With unequal gains word 34 matches the first one bit for bit, which is also the largest of
    // the three here.
    EXPECT_EQ(u.words[34], u.words[12]);
  }
  {
    const auto plus = basic_uniforms(lq::core::resolve_basic_parameters({{"dehaze", 100.0}}), 40, 30, frame, 64);
    EXPECT_EQ(word_float(plus.words[21]), 0.25f);
    EXPECT_EQ(plus.words[8], 1u);
    const auto minus = basic_uniforms(lq::core::resolve_basic_parameters({{"dehaze", -100.0}}), 40, 30, frame, 64);
    // The two directions scale differently: +100 gives 0.25 while -100 gives -0.35, so one sign
    // cannot be derived from the other.
    EXPECT_EQ(word_float(minus.words[21]), -0.35f);
  }
  {
    // A one-pixel-wide photo, a region at (5, 7) of a 1 x 3000 photo, a mixer entry.
    const auto u = basic_uniforms(lq::core::resolve_basic_parameters({{"hue_purple", -50.0},
                                                                      {"sat_purple", 20.0},
                                                                      {"grain", 30.0},
                                                                      {"grainSize", 50.0},
                                                                      {"vignetteFeather", 0.0}}),
                                  1, 2, {1, 3000, 5, 7}, 64);
    // The region's origin goes to words 2 and 3; its own size, 1 x 2, is passed separately from
    // the 1 x 3000 photo.
    EXPECT_EQ(u.words[2], 5u);
    EXPECT_EQ(u.words[3], 7u);
    EXPECT_EQ(u.words[10], 1u);
    EXPECT_EQ(u.words[11], 1u);
    // Width minus one would be 0 for this photo, but the word holds 1. The height follows the
    // usual rule, 3000 - 1 = 2999.
    EXPECT_EQ(word_float(u.words[30]), 1.0f);
    EXPECT_EQ(word_float(u.words[31]), 2999.0f);
    // A feather of 0 still yields a small positive width of 0.02; the neutral block above has 0.5.
    EXPECT_EQ(word_float(u.words[27]), 0.02f);
    // Grain size 50 becomes 0.5, so the cell is 0.5 * 3.4 + 0.6 = 2.3 pixels, and the factor for a
    // 3000-pixel side is 1.
    EXPECT_EQ(word_float(u.words[33]), static_cast<float>((0.5 * 3.4 + 0.6) * 3000.0 / 3000.0));
    // Purple is entry 6, starting at word 40 + 4 * 6 = 64. Hue -50 is stored as -15 and saturation
    // 20 as 0.2; the entry's fourth word stays 0.
    EXPECT_EQ(word_float(u.words[40 + 4 * 6]), -15.0f);
    EXPECT_EQ(word_float(u.words[41 + 4 * 6]), 0.2f);
    EXPECT_EQ(u.words[43 + 4 * 6], 0u);
  }
  {
    const auto u = basic_uniforms(lq::core::resolve_basic_parameters({{"wbTemperature", 20.0}}), 4, 4, {4, 4, 0, 0},
                                  64);
    const auto g = lq::core::white_balance_gains(20.0, 0.0);
    ASSERT_TRUE(g);
    EXPECT_EQ(word_float(u.words[36]), static_cast<float>(g->r));
    // The fourth white balance word is the on switch, kept as a float: 0 in the neutral block, 1
    // here.
    EXPECT_EQ(word_float(u.words[39]), 1.0f);
  }
}

// A small picture with dark, mid, saturated, near-white and out-of-range pixels.
RgbaImage test_picture(std::size_t w, std::size_t h) {
  // The fixed seed keeps the picture the same from run to run, so a failing case can be repeated.
  std::mt19937 g(11);
  std::uniform_real_distribution<float> d(0.0f, 1.0f);
  RgbaImage img = lq::core::new_image(w, h);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      float* p = img.row(y) + 4 * x;
      const float base = static_cast<float>(x + y) / static_cast<float>(w + h);
      // Squaring the diagonal ramp gives more dark pixels, and a separate factor from 0.3 to 1 for
      // each channel gives the colours their saturation.
      for (int c = 0; c < 3; ++c) p[c] = base * base * (0.3f + 0.7f * d(g));
      // Puts red above 1 on a sparse pattern, for example at (0, 0) and at (3, 2), where 21 + 2 =
      // 23.
      if ((x * 7 + y) % 23 == 0) p[0] = 1.3f;
      p[3] = 1.0f;
    }
  return img;
}

// Largest difference of the 8-bit sRGB outputs.
int worst_level(const RgbaImage& a, const RgbaImage& b) {
  const auto x = lq::core::image_to_8bit(a, 4);
  const auto y = lq::core::image_to_8bit(b, 4);
  int worst = 0;
  for (std::size_t i = 0; i < x.size(); ++i) worst = std::max(worst, std::abs(int(x[i]) - int(y[i])));
  return worst;
}

TEST(GpuBasicVulkan, MatchesTheProcessorWithinTwoLevels) {
  LQ_VULKAN_OR_SKIP(ctx);
  const lq::core::ParamMap all = {{"exposure", 0.4},   {"temperature", 20},
                                  {"tint", -10},       {"wbTemperature", 15},
                                  {"wbTint", 5},       {"contrast", 25},
                                  {"highlights", -40}, {"shadows", 35},
                                  {"whites", 10},      {"blacks", -10},
                                  {"clarity", 30},     {"texture", 25},
                                  {"dehaze", 20},      {"vibrance", 30},
                                  {"saturation", -15}, {"vignette", -40},
                                  {"glow", 30},        {"grain", 25},
                                  {"hue_red", 40},     {"sat_blue", -30},
                                  {"lum_green", 20},   {"vignetteRoundness", -50}};
  std::vector<lq::core::ParamMap> cases;
  // Each setting also runs alone, so a mismatch points at one adjustment rather than at the whole
  // chain.
  for (const auto& [k, v] : all) cases.push_back({{k, v}});
  // These three cases use the opposite signs to those in the full set, to reach the other
  // direction of each adjustment.
  cases.push_back({{"vignette", 50.0}, {"vignetteRoundness", 100.0}});
  cases.push_back({{"dehaze", -60.0}});
  cases.push_back({{"shadows", -50.0}, {"highlights", 60.0}});
  cases.push_back(all);
  const RgbaImage picture = test_picture(67, 45);
  for (const auto& raw : cases) {
    const BasicParams params = lq::core::resolve_basic_parameters(raw);
    if (lq::core::is_identity_basic(params)) continue;  // never offered to the card
    std::string name;
    for (const auto& [k, v] : raw) name += k + "=" + std::to_string(v) + " ";
    // A whole picture, and the same pixels as a region of a larger photo.
    for (const lq::core::PictureGeometry frame :
         {lq::core::PictureGeometry{67, 45, 0, 0}, lq::core::PictureGeometry{300, 200, 40, 30}}) {
      auto gpu = ctx.basic(picture, params, frame);
      ASSERT_TRUE(gpu) << name;
      lq::core::RenderContext cpu_context;
      // The processor gets a region just for the larger photo; for the whole picture its default
      // context must agree with the card's explicit 67 x 45 frame.
      if (frame.full_width != 67) cpu_context.region = frame;
      auto cpu = lq::core::apply_basic_in_place(picture, params, cpu_context);
      ASSERT_TRUE(cpu);
      EXPECT_LE(worst_level(*gpu, *cpu), 2) << name << " frame " << frame.full_width;
    }
  }
}

TEST(GpuBasicVulkan, NeutralPixelsComeBackUnchanged) {
  LQ_VULKAN_OR_SKIP(ctx);
  // Contrast 0 and a zero mixer leave in-range pixels as they were (up to the gamma round trip);
  // a tiny vibrance change keeps the step from being an identity.
  std::vector<float> px = {0.5f, 0.25f, 0.1f, 1.5f, -0.2f, 0.3f,  0.6f, 0.5f,
                           0.0f, 0.0f,  0.0f, 1.0f, 0.9f,  0.95f, 1.0f, -1.0f};
  const RgbaImage img(4, 1, px);
  auto out = ctx.basic(img, lq::core::resolve_basic_parameters({{"vibrance", 0.0}, {"exposure", 0.0}}), {4, 1, 0, 0});
  ASSERT_TRUE(out);
  EXPECT_NEAR(out->pixels[0], 0.5f, 1e-5);
  EXPECT_NEAR(out->pixels[1], 0.25f, 1e-5);
  EXPECT_NEAR(out->pixels[2], 0.1f, 1e-5);
  EXPECT_EQ(out->pixels[3], 1.0f);  // alpha clamped
  EXPECT_EQ(out->pixels[4], 0.0f);  // a negative channel comes out as 0
  // The last pixel's alpha of -1 is clamped at the lower end, as 1.5 was at the upper.
  EXPECT_EQ(out->pixels[15], 0.0f);
}

TEST(GpuBasicVulkan, GreyOutcomes) {
  LQ_VULKAN_OR_SKIP(ctx);
  // A pixel with no luminance takes the toned grey whatever its colour; saturation -100 turns
  // every pixel into its luma grey.
  std::vector<float> px = {0.000001f, 0.0f, 0.0f, 1.0f, 0.8f, 0.1f, 0.2f, 1.0f,
                           0.05f,     0.3f, 0.9f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f};
  const RgbaImage img(4, 1, px);
  auto lifted = ctx.basic(img, lq::core::resolve_basic_parameters({{"blacks", 40.0}}), {4, 1, 0, 0});
  ASSERT_TRUE(lifted);
  // Exact equality holds because one grey value is written to all three channels.
  EXPECT_EQ(lifted->pixels[0], lifted->pixels[1]);
  EXPECT_EQ(lifted->pixels[1], lifted->pixels[2]);
  auto grey = ctx.basic(img, lq::core::resolve_basic_parameters({{"saturation", -100.0}}), {4, 1, 0, 0});
  ASSERT_TRUE(grey);
  // Covers the two clearly coloured pixels; the first and last are black or nearly so.
  for (int p = 1; p < 3; ++p) {
    EXPECT_NEAR(grey->pixels[4 * p], grey->pixels[4 * p + 1], 1e-6) << p;
    EXPECT_NEAR(grey->pixels[4 * p + 1], grey->pixels[4 * p + 2], 1e-6) << p;
  }
}

}  // namespace
}  // namespace lq::gpu

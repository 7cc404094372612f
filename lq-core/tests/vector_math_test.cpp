/*
 * Measures the fast versions of exp, expm1, log, tanh and pow against long double results, pins
 * what they return at special arguments, and then checks that whole picture stages give the same
 * bits at each SIMD level as at the plain one. For the last part stage_sums reduces four stage
 * outputs to checksums, and the parameterised test runs it twice, the second time with the plain
 * level held. Random inputs use fixed seeds, so a failure can be repeated.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "lq/core/adjust/lut.h"
#include "lq/core/adjust/structure.h"
#include "lq/core/basic.h"
#include "lq/core/testing/pictures.h"
#include "lq/core/testing/simd_levels.h"
#include "lq/core/vector_math.h"

namespace {

using namespace lq::core;
using namespace lq::core::vmath;

// |got − want| in units of the spacing of doubles at want.
double ulps(double got, long double want) {
  const double w = static_cast<double>(want);
  // The spacing is the gap to the next larger double, 2^-52 at 1.0, so a result off by that much
  // there counts as 1.
  const double spacing = std::nextafter(std::fabs(w), HUGE_VAL) - std::fabs(w);
  // The subtraction is done in long double, so that `want` is not first rounded to a double where
  // long double is wider.
  return static_cast<double>(std::fabs(static_cast<long double>(got) - want) / spacing);
}

// The bounds written in vector_math.h, over random and tiny arguments.
TEST(VectorMath, ErrorBoundsAgainstLongDouble) {
  std::mt19937_64 rng(7);
  // The wide range ends just inside the limits of exp: its result overflows a little above 709.7
  // and leaves the normal doubles a little below -708.
  std::uniform_real_distribution<double> wide(-708.0, 709.0), near(-3.0, 3.0), unit(1e-6, 1.0);
  double exp_err = 0, expm1_err = 0, log_err = 0, tanh_err = 0, pow_ratio = 0;
  for (int i = 0; i < 400000; ++i) {
    double x = i % 2 ? near(rng) : wide(rng);
    // Every seventh argument is scaled down by up to 2^59 to reach the tiny values where expm1 and
    // tanh nearly equal their argument.
    if (i % 7 == 0) x = std::ldexp(near(rng), -static_cast<int>(rng() % 60));
    exp_err = std::max(exp_err, ulps(exp_fast(x), std::exp(static_cast<long double>(x))));
    expm1_err = std::max(expm1_err, ulps(expm1_fast(x), std::expm1(static_cast<long double>(x))));
    // Scaled to about -35 to 35, which covers the slope around zero as well as the ends where tanh
    // rounds to 1.
    const double t = x * 0.05;
    tanh_err = std::max(tanh_err, ulps(tanh_fast(t), std::tanh(static_cast<long double>(t))));
    // Two arguments in three spread over almost the whole range of doubles. The third kind lies
    // between 0 and 2, around the point where the logarithm crosses zero.
    const double y = i % 3 ? std::exp(wide(rng) * 0.98) : unit(rng) * 2.0;
    log_err = std::max(log_err, ulps(log_fast(y), std::log(static_cast<long double>(y))));
    const double b = unit(rng);
    for (const double e : {2.4, 1.0 / 2.4, 0.46, 1.48}) {
      // The bound of pow grows with the exponent of the result, because an error in the logarithm
      // is multiplied by e. For b = 1e-6 and e = 2.4 it is 2 + 2 * 33.2, about 68 units.
      const double bound = 2.0 + 2.0 * std::fabs(e * std::log(b));
      const double err = ulps(pow_fast(b, e), std::pow(static_cast<long double>(b), static_cast<long double>(e)));
      pow_ratio = std::max(pow_ratio, err / bound);
    }
  }
  EXPECT_LE(exp_err, 1.0);
  EXPECT_LE(expm1_err, 2.0);
  EXPECT_LE(log_err, 1.0);
  EXPECT_LE(tanh_err, 3.0);
  EXPECT_LE(pow_ratio, 1.0);
}

TEST(VectorMath, SpecialValues) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(std::isnan(exp_fast(nan)));
  EXPECT_EQ(exp_fast(inf), inf);
  EXPECT_EQ(exp_fast(-inf), 0.0);
  // Just past the largest argument with a finite result, so it must give infinity and not a
  // wrapped exponent.
  EXPECT_EQ(exp_fast(710.0), inf);
  EXPECT_EQ(exp_fast(-800.0), 0.0);
  EXPECT_EQ(exp_fast(0.0), 1.0);
  EXPECT_EQ(expm1_fast(-inf), -1.0);
  EXPECT_EQ(expm1_fast(0.0), 0.0);
  // Zero gives NaN here, where std::log gives minus infinity. pow_fast still has to return 0 for a
  // zero base, as checked below.
  EXPECT_TRUE(std::isnan(log_fast(0.0)));
  EXPECT_TRUE(std::isnan(log_fast(-1.0)));
  EXPECT_EQ(log_fast(inf), inf);
  EXPECT_EQ(log_fast(1.0), 0.0);
  EXPECT_EQ(pow_fast(0.0, 2.4), 0.0);
  EXPECT_EQ(pow_fast(1.0, 2.4), 1.0);
  EXPECT_EQ(tanh_fast(inf), 1.0);
  EXPECT_EQ(tanh_fast(-inf), -1.0);
  EXPECT_EQ(tanh_fast(-1e300), -1.0);
  EXPECT_TRUE(std::isnan(tanh_fast(nan)));
  EXPECT_TRUE(std::signbit(tanh_fast(-0.0)));
  // Float-sized tangents round to the float of the exact tangent.
  for (const float x : {1e-30f, 1e-4f, 0.3f, 1.0f, 4.5f, 9.6f, -0.7f})
    EXPECT_EQ(static_cast<float>(tanh_fast(x)), static_cast<float>(std::tanh(static_cast<long double>(x)))) << x;
}

// A picture with every kind of value the stages meet.
RgbaImage mixed_picture(std::size_t w, std::size_t h) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(0.0f, 1.2f);
  const float odd[] =
      {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -0.3f, 1e30f, 1e-40f, 0.0f};
  std::vector<float> px(w * h * 4);
  // About one value in fifty is an odd one, and as the loop runs over all four channels, alpha
  // gets them too. The ordinary values go up to 1.2, so some lie above white.
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = rng() % 50 == 0 ? odd[rng() % 6] : u(rng);
  return RgbaImage(w, h, px);
}

// core.basic, structure and the LUT step (their loops carry the functions above) at a level's
// versions give the plain versions' bits.
std::array<std::uint64_t, 4> stage_sums() {
  // 203 pixels in a row do not divide into groups of 2, 4 or 8, so a loop working in such groups
  // has pixels left over at the end.
  const RgbaImage picture = mixed_picture(203, 61);
  // clang-format off
  const BasicParams edit = resolve_basic_parameters(ParamMap{{"exposure", 0.4}, {"shadows", 40}, {"highlights", -50},
                                                             {"clarity", 30}, {"texture", 20}, {"dehaze", 15},
                                                             {"vibrance", 20}, {"glow", 10}});
  // The colour steps: every mixer band (red and magenta shifted past 360), a rounded darkening
  // vignette, grain and saturation with negative vibrance.
  const BasicParams colour = resolve_basic_parameters(
      ParamMap{{"hue_red", 100},      {"sat_orange", -60}, {"lum_yellow", 40}, {"hue_green", -50},
               {"sat_aqua", 70},      {"lum_blue", -45},   {"hue_purple", 30}, {"hue_magenta", 100},
               {"vignette", -40},     {"vignetteRoundness", -60}, {"vignetteHighlights", 50},
               {"grain", 40},         {"saturation", 25},  {"vibrance", -30}});
  // clang-format on
  LutTable lut;
  lut.size = 5;
  // 5 * 5 * 5 nodes with 3 values each make 375 entries. The scattered values make neighbouring
  // nodes differ, so a wrong node or weight changes the output.
  for (std::size_t i = 0; i < 5 * 5 * 5 * 3; ++i) lut.values.push_back(static_cast<float>((i * 37 % 101) / 100.0));
  // The LUT is applied in place, so it works on a copy; `picture` is needed again below.
  RgbaImage looked_up = picture;
  apply_lut_rows(lut, looked_up.pixels, 0.8);
  // Bits are compared through checksums because the input holds NaN, and a NaN in the output would
  // not equal itself as a float.
  return {lq::core::testing::bits_checksum(apply_basic(picture, edit, RenderContext{})->pixels),
          lq::core::testing::bits_checksum(apply_structure(picture, StructureParams{}, RenderContext{})->pixels),
          lq::core::testing::bits_checksum(looked_up.pixels),
          lq::core::testing::bits_checksum(apply_basic(picture, colour, RenderContext{})->pixels)};
}

class StagesAtLevel : public lq::core::testing::AtEachSimdLevel {};
LQ_AT_EACH_SIMD_LEVEL(StagesAtLevel);

TEST_P(StagesAtLevel, GiveThePlainBits) {
  const std::array<std::uint64_t, 4> at_level = stage_sums();
  std::array<std::uint64_t, 4> plain;
  {
    // Holds the plain level until the closing brace, so the second run must stay inside this
    // block.
    const lq::core::testing::ScopedSimdLevel held(lq::SimdLevel::plain);
    plain = stage_sums();
  }
  // The printed index names the stage that differs: 0 is the tonal edit, 1 structure, 2 the LUT
  // and 3 the colour edit.
  for (int k = 0; k < 4; ++k) EXPECT_EQ(at_level[k], plain[k]) << k;
}

}  // namespace

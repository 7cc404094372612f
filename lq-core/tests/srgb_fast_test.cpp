// The fast transfer functions against the library-pow forms of numeric.h: the float forms give
// the same bits, the double forms agree to a few units of the last place.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <iomanip>
#include <limits>
#include <random>

#include "lq/core/srgb_fast.h"

namespace lq::core {
namespace {

std::int64_t ulps(double a, double b) {
  const auto x = std::bit_cast<std::int64_t>(a), y = std::bit_cast<std::int64_t>(b);
  return x > y ? x - y : y - x;
}

TEST(SrgbFast, MatchesTheLibraryForms) {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<double> inputs{0.0, -0.0, 1.0, 0.0031308, std::nextafter(0.0031308, 1.0), 0.04045,
                             std::nextafter(0.04045, 1.0), 1e-300, -1.0, 2.0, std::nextafter(1.0, 0.0),
                             std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()};
  for (int i = 0; i < 300000; ++i) {
    const double a = u(rng);
    inputs.push_back(i % 3 == 0 ? a : (i % 3 == 1 ? a * a * a : static_cast<double>(static_cast<float>(a))));
  }
  for (const double x : inputs) {
    EXPECT_EQ(std::bit_cast<std::uint32_t>(srgb_encode_float(x)), std::bit_cast<std::uint32_t>(static_cast<float>(srgb_encode(x)))) << x;
    EXPECT_EQ(std::bit_cast<std::uint32_t>(srgb_decode_float(x)), std::bit_cast<std::uint32_t>(static_cast<float>(srgb_decode(x)))) << x;
    EXPECT_LE(ulps(srgb_encode_fast(x), srgb_encode(x)), 16) << x;
    EXPECT_LE(ulps(srgb_decode_fast(x), srgb_decode(x)), 16) << x;
  }
}

// Around each of many floats' midpoints with the next float, the inputs whose exact value lies
// within a few units of the last place of it: there the fast power alone may narrow to the other
// float, and the float forms must ask the exact form.
std::vector<double> inputs_at_float_midpoints(float first, double (*inverse)(double)) {
  std::vector<double> inputs;
  for (float f = first; f < 1.0f; f = std::nextafter(f * 1.0137f, 2.0f)) {
    const double midpoint = (static_cast<double>(f) + static_cast<double>(std::nextafter(f, 2.0f))) / 2.0;
    double below = inverse(midpoint), above = below;
    inputs.push_back(below);
    for (int k = 0; k < 4; ++k) {
      below = std::nextafter(below, 0.0);
      above = std::nextafter(above, 2.0);
      inputs.push_back(below);
      inputs.push_back(above);
    }
  }
  return inputs;
}

std::uint32_t float_bits(double v) { return std::bit_cast<std::uint32_t>(static_cast<float>(v)); }

TEST(SrgbFast, InputsAtFloatRoundingBoundariesTakeTheExactForm) {
  std::vector<double> encode_inputs = inputs_at_float_midpoints(0.0405f, srgb_decode);
  encode_inputs.push_back(0.0039362738847960833);
  const std::vector<double> decode_inputs = inputs_at_float_midpoints(0.00314f, srgb_encode);
  int encode_fast_alone_differs = 0, decode_fast_alone_differs = 0;
  for (const double x : encode_inputs) {
    EXPECT_EQ(std::bit_cast<std::uint32_t>(srgb_encode_float(x)), float_bits(srgb_encode(x))) << std::hexfloat << x;
    encode_fast_alone_differs += float_bits(srgb_encode_fast(x)) != float_bits(srgb_encode(x));
  }
  for (const double v : decode_inputs) {
    EXPECT_EQ(std::bit_cast<std::uint32_t>(srgb_decode_float(v)), float_bits(srgb_decode(v))) << std::hexfloat << v;
    decode_fast_alone_differs += float_bits(srgb_decode_fast(v)) != float_bits(srgb_decode(v));
  }
  // The inputs do sit on the boundaries: there the fast power alone gives another float.
  EXPECT_GT(encode_fast_alone_differs, 0);
  EXPECT_GT(decode_fast_alone_differs, 0);
}

}  // namespace
}  // namespace lq::core

// The fast transfer functions against the library-pow forms of numeric.h: the float forms give
// the same bits, the double forms agree to a few units of the last place.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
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

}  // namespace
}  // namespace lq::core

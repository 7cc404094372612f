// The sRGB curve by the vector power, narrowed to single precision, against narrowing the
// library-pow form of numeric.h: the same bits.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "lq/core/srgb.h"

namespace lq::core {
namespace {

TEST(SrgbCurve, EncodeFloatGivesTheLibraryFormsBits) {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<double> inputs{0.0, -0.0, 1.0, srgb::kEncodeKnee, std::nextafter(srgb::kEncodeKnee, 1.0),
                             std::nextafter(srgb::kEncodeKnee, 0.0), 1e-300, -1.0, 2.0, std::nextafter(1.0, 0.0),
                             std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()};
  for (int i = 0; i < 300000; ++i) {
    const double a = u(rng);
    inputs.push_back(i % 3 == 0 ? a : (i % 3 == 1 ? a * a * a : static_cast<double>(static_cast<float>(a))));
  }
  for (const double x : inputs)
    EXPECT_EQ(std::bit_cast<std::uint32_t>(srgb_encode_float(x)),
              std::bit_cast<std::uint32_t>(static_cast<float>(srgb_encode(x))))
        << x;
}

}  // namespace
}  // namespace lq::core

// The sRGB curve by the vector power, narrowed to single precision, against narrowing the
// library-pow form of numeric.h: the same bits.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <iomanip>
#include <limits>
#include <random>
#include <vector>

#include "lq/core/colour/srgb.h"

namespace lq::core {
namespace {

TEST(SrgbCurve, EncodeFloatGivesTheLibraryFormsBits) {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<double> inputs{0.0,
                             -0.0,
                             1.0,
                             srgb::kEncodeKnee,
                             std::nextafter(srgb::kEncodeKnee, 1.0),
                             std::nextafter(srgb::kEncodeKnee, 0.0),
                             1e-300,
                             -1.0,
                             2.0,
                             std::nextafter(1.0, 0.0),
                             std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(),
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

// Around many floats' midpoints with the next float, the inputs whose exact value lies within a
// few units of the last place of it: there the vector power alone may narrow to the other float,
// and the float form must ask pow.
std::vector<double> inputs_at_float_midpoints(float first) {
  std::vector<double> inputs;
  for (float f = first; f < 1.0f; f = std::nextafter(f * 1.0137f, 2.0f)) {
    const double midpoint = (static_cast<double>(f) + static_cast<double>(std::nextafter(f, 2.0f))) / 2.0;
    double below = srgb_decode(midpoint), above = below;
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

TEST(SrgbCurve, InputsAtFloatRoundingBoundariesTakeTheExactForm) {
  std::vector<double> inputs = inputs_at_float_midpoints(0.0405f);
  inputs.push_back(0.0039362738847960833);
  int vector_alone_differs = 0;
  for (const double x : inputs) {
    EXPECT_EQ(std::bit_cast<std::uint32_t>(srgb_encode_float(x)), float_bits(srgb_encode(x))) << std::hexfloat << x;
    vector_alone_differs += float_bits(srgb_encode_vector(x)) != float_bits(srgb_encode(x));
  }
  // The inputs do sit on the boundaries: there the vector power alone gives another float.
  EXPECT_GT(vector_alone_differs, 0);
}

}  // namespace
}  // namespace lq::core

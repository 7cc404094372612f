#pragma once
// Sine and cosine for test inputs, made from the four basic operations only. Those are rounded
// exactly by every IEEE machine, so pictures and points made with them have the same bits
// everywhere; the C library's sin and cos may differ in the last bit between libraries and
// between processors (a fused multiply-add path, for one), which would move a pinned checksum.
#include <cmath>

namespace lq::core::testing {

// sin(x), to within 1e-13 for |x| below a thousand (1.5e-15 below 40): test inputs, not maths.
inline double sine(double x) {
  constexpr double pi = 3.141592653589793;
  constexpr double two_pi = 6.283185307179586;
  // Into [-pi, pi], then into [-pi/2, pi/2] by sin(pi - r) = sin(r).
  double r = x - std::floor(x / two_pi + 0.5) * two_pi;
  if (r > pi / 2) r = pi - r;
  else if (r < -pi / 2) r = -pi - r;
  // The Taylor series; its terms past the twelfth are below 1e-20 there.
  const double r2 = r * r;
  double term = r, sum = r;
  for (int n = 1; n <= 12; ++n) {
    term = -term * r2 / double((2 * n) * (2 * n + 1));
    sum += term;
  }
  return sum;
}

inline double cosine(double x) { return sine(x + 3.141592653589793 / 2); }

}  // namespace lq::core::testing

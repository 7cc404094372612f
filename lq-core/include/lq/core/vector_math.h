#pragma once
// Exponential, logarithm, power and hyperbolic tangent for per-pixel loops that the compiler
// vectorises: no branches, no table reads and no conversions between 64-bit integers and
// doubles (AVX2 has none), only arithmetic, selects and bit operations. The plain, AVX2 and
// AVX-512 versions of a loop therefore compute the same bits.
//
// Error bounds, checked by vector_math_test over dense samples against long double:
//   exp_fast(x)        ≤ 1 ulp     for x in [-708, 709]; 0 below -708 (no subnormal results)
//   expm1_fast(x)      ≤ 2 ulp     for x in [-708, 709]
//   log_fast(x)        ≤ 1 ulp     for positive normal x
//   tanh_fast(x)       ≤ 3 ulp     for every finite x
//   pow_fast(x, y)     ≤ (2 + 2 |y log x|) ulp for positive normal x with y log x in the range
//                      of exp_fast (the exponent's rounding is magnified by |y log x|)
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <algorithm>

#include "lq/core/simd.h"

namespace lq::core::vmath {

namespace detail {

inline constexpr double kLog2e = 1.4426950408889634074;
// ln 2 split so that n · kLn2Hi is exact for |n| < 2^11.
inline constexpr double kLn2Hi = 6.93147180369123816490e-01;
inline constexpr double kLn2Lo = 1.90821492927058770002e-10;
// Adding it rounds a double of magnitude below 2^51 to an integer held in the low mantissa bits.
inline constexpr double kShifter = 0x1.8p52;

// e^x = 2^n (1 + q) for x in [-708, 709]: n the nearest integer to x / ln 2 and q = e^r − 1
// of the remainder |r| ≤ 0.347 by its Taylor series to the 13th power (the first term left out
// is below 2^-60 of q).
struct ExpParts {
  double scale;  // 2^n
  double q;      // e^r − 1
};

LQ_INLINE ExpParts exp_parts(double x) {
  const double xc = std::min(std::max(x, -708.0), 709.0);
  const double t = xc * kLog2e + kShifter;
  const double n = t - kShifter;
  const double r = (xc - n * kLn2Hi) - n * kLn2Lo;
  // The low bits of t hold 2^51 + n; shifted into the exponent field with the bias they make 2^n.
  const double scale = std::bit_cast<double>((std::bit_cast<std::uint64_t>(t) + 1023u) << 52);
  double p = 1.0 / 6227020800.0;  // 1/13!
  p = 1.0 / 479001600.0 + r * p;
  p = 1.0 / 39916800.0 + r * p;
  p = 1.0 / 3628800.0 + r * p;
  p = 1.0 / 362880.0 + r * p;
  p = 1.0 / 40320.0 + r * p;
  p = 1.0 / 5040.0 + r * p;
  p = 1.0 / 720.0 + r * p;
  p = 1.0 / 120.0 + r * p;
  p = 1.0 / 24.0 + r * p;
  p = 1.0 / 6.0 + r * p;
  p = 0.5 + r * p;
  const double q = r + (r * r) * p;
  return {scale, q};
}

}  // namespace detail

// e^x; +inf above 709, 0 below -708, NaN for NaN.
LQ_INLINE double exp_fast(double x) {
  const detail::ExpParts e = detail::exp_parts(x);
  const double y = e.scale + e.scale * e.q;
  const double big = x > 709.0 ? HUGE_VAL : y;
  const double out = x < -708.0 ? 0.0 : big;
  return x != x ? x : out;
}

// e^x − 1, accurate near 0; -1 below -708, +inf above 709, NaN for NaN.
LQ_INLINE double expm1_fast(double x) {
  const detail::ExpParts e = detail::exp_parts(x);
  // 2^n − 1 is exact for the n this range gives up to 53; beyond, e^x − 1 rounds to 2^n (1 + q).
  const double y = (e.scale - 1.0) + e.scale * e.q;
  const double big = x > 709.0 ? HUGE_VAL : y;
  const double out = x < -708.0 ? -1.0 : big;
  return x != x ? x : out;
}

// The natural logarithm of a positive normal x (the kernel of the classic fdlibm log):
// x = 2^k m with m in [√2/2, √2), f = m − 1, s = f / (2 + f) and
// log m = f − f²/2 + s (f²/2 + R(s²)). 0 and negatives give NaN, +inf gives +inf.
LQ_INLINE double log_fast(double x) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
  // Moves m into [√2/2, √2) by biasing with the high word of √2/2.
  const std::uint64_t u = bits + (0x3ff0000000000000ull - 0x3fe6a09e00000000ull);
  // k as a double without an integer conversion: the biased exponent into a mantissa of 2^52.
  const double k = std::bit_cast<double>((u >> 52) | 0x4330000000000000ull) - (0x1p52 + 1023.0);
  const double m = std::bit_cast<double>((u & 0x000fffffffffffffull) + 0x3fe6a09e00000000ull);
  const double f = m - 1.0;
  const double hfsq = 0.5 * f * f;
  const double s = f / (2.0 + f);
  const double z = s * s;
  const double w = z * z;
  const double t1 = w * (3.999999999940941908e-01 + w * (2.222219843214978396e-01 + w * 1.531383769920937332e-01));
  const double t2 = z *
                    (6.666666666666735130e-01 +
                     w * (2.857142874366239149e-01 + w * (1.818357216161805012e-01 + w * 1.479819860511658591e-01)));
  const double R = t2 + t1;
  const double y = (s * (hfsq + R) + k * detail::kLn2Lo - hfsq + f) + k * detail::kLn2Hi;
  const double finite = x > 0.0 ? y : std::numeric_limits<double>::quiet_NaN();
  return x == HUGE_VAL ? x : finite;
}

// clamp01 written as selects without an early return (x − x is 0 exactly for finite x): the
// same value, in a form loops vectorise.
LQ_INLINE double unit_or_zero(double x) {
  const double limited = x < 0.0 ? 0.0 : (x > 1.0 ? 1.0 : x);
  return x - x == 0.0 ? limited : 0.0;
}

// x^y for positive normal x as e^(y log x); 0 for x = 0 and y > 0. Callers keep x finite.
LQ_INLINE double pow_fast(double x, double y) {
  const double p = exp_fast(y * log_fast(x));
  return x == 0.0 ? 0.0 : p;
}

// The hyperbolic tangent, as e / (e + 2) with e = e^(2|x|) − 1 and the sign of x; |x| ≥ 22
// gives ±1 (as in double precision), NaN gives NaN.
LQ_INLINE double tanh_fast(double x) {
  const double a = std::min(std::fabs(x), 22.0);
  const double e = expm1_fast(a + a);
  const double t = e / (e + 2.0);
  return x != x ? x : std::copysign(t, x);
}

}  // namespace lq::core::vmath

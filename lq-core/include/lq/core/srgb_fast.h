#pragma once
// The sRGB transfer functions of numeric.h for per-pixel loops: the same formulas, with the
// powers x^(1/2.4) and x^2.4 taken from a table of 128 mantissa steps and a short series
// instead of the library's pow (a few times faster, within a few units of the last place of a
// double). The single-precision forms round to exactly the float that narrowing
// srgb_encode / srgb_decode gives: where the fast power lies too close to a rounding boundary
// they ask pow itself.
#include <bit>
#include <cmath>
#include <cstdint>

#include "lq/core/numeric.h"

namespace lq::core {
namespace srgb_detail {

// x^p for x in [1, 2) of the form 2^e · m: m = c_j (1 + u), c_j the centre of the j-th of 128
// steps, |u| ≤ 2^-8, and (1 + u)^p by its binomial series to the sixth power.
struct PowerTable {
  double centre_power[128];  // c_j^p
  double inverse_centre[128];
  double centre[128];
  double exponent_power[1025];  // (2^e)^p for e = -1024 .. 0 (index e + 1024)
  double series[7];             // binomial coefficients of p, index k for u^k
};
const PowerTable& encode_table();  // p = 1 / 2.4
const PowerTable& decode_table();  // p = 2.4

// x^p for a normal, positive x ≤ 1.
inline double power(const PowerTable& t, double x) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
  const int e = static_cast<int>((bits >> 52) & 0x7ff) - 1023;
  const std::size_t j = (bits >> 45) & 127;
  const double m = std::bit_cast<double>((bits & 0x000fffffffffffffull) | 0x3ff0000000000000ull);
  const double u = (m - t.centre[j]) * t.inverse_centre[j];
  const double* c = t.series;
  const double s = 1.0 + u * (c[1] + u * (c[2] + u * (c[3] + u * (c[4] + u * (c[5] + u * c[6])))));
  return t.exponent_power[e + 1024] * (t.centre_power[j] * s);
}

// The float nearest to y when every value within `margin` of the estimate y narrows alike; else
// the float of the exact form.
template <class Exact>
inline float narrow_checked(double y, double margin, Exact exact) {
  const float lo = static_cast<float>(y - margin);
  const float hi = static_cast<float>(y + margin);
  return lo == hi ? lo : static_cast<float>(exact());
}

}  // namespace srgb_detail

// srgb_encode with the fast power.
inline double srgb_encode_fast(double x) {
  x = clamp01(x);
  return x <= 0.0031308 ? 12.92 * x : 1.055 * srgb_detail::power(srgb_detail::encode_table(), x) - 0.055;
}

// srgb_decode with the fast power.
inline double srgb_decode_fast(double v) {
  v = clamp01(v);
  return v <= 0.04045 ? v / 12.92 : srgb_detail::power(srgb_detail::decode_table(), (v + 0.055) / 1.055);
}

// static_cast<float>(srgb_encode(x)), bit for bit.
inline float srgb_encode_float(double x) {
  x = clamp01(x);
  if (x <= 0.0031308) return static_cast<float>(12.92 * x);
  // The fast power is within 8 units of 2^-53 of pow's; above the threshold the result is at
  // least 0.04, so 2^-46 covers both and the rounding of 1.055 · p − 0.055.
  const double y = 1.055 * srgb_detail::power(srgb_detail::encode_table(), x) - 0.055;
  return srgb_detail::narrow_checked(y, 0x1p-46, [&] { return srgb_encode(x); });
}

// static_cast<float>(srgb_decode(v)), bit for bit.
inline float srgb_decode_float(double v) {
  v = clamp01(v);
  if (v <= 0.04045) return static_cast<float>(v / 12.92);
  const double y = srgb_detail::power(srgb_detail::decode_table(), (v + 0.055) / 1.055);
  // y is at least 0.0031; a relative 2^-48 is far wider than both powers' errors.
  return srgb_detail::narrow_checked(y, y * 0x1p-48, [&] { return srgb_decode(v); });
}

}  // namespace lq::core

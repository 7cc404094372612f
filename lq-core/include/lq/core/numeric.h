#pragma once
// Numeric helpers shared by every kernel: rounding, saturating size conversion, clamps and
// the small colour formulas used across the engine.
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

#include "lq/core/colour/srgb_curve.h"

namespace lq {

// A broken invariant of the engine's buffers: a caller error, never a user-facing outcome.
// Thrown (rather than aborting) so the task runtime can report it and carry on.
class Panic : public std::logic_error {
 public:
  explicit Panic(const std::string& what) : std::logic_error(what) {}
};

[[noreturn]] inline void panic(std::string_view message) { throw Panic(std::string(message)); }

inline void check(bool ok, std::string_view message) {
  if (!ok) panic(message);
}

// Rounding half away from zero, exactly as std::round (NaN, infinities and the sign of zero
// included) but inline: the fraction x - trunc(x) is exact, so comparing it with one half decides.
inline double round_half_away(double x) {
  const double whole = std::trunc(x);
  const double fraction = x - whole;
  return fraction >= 0.5 ? whole + 1.0 : (fraction <= -0.5 ? whole - 1.0 : whole);
}

// A double converted to a size saturates: NaN and negatives give 0, huge values the largest size.
inline std::size_t to_size(double x) {
  if (!(x > 0.0)) return 0;
  constexpr double top = static_cast<double>(std::numeric_limits<std::size_t>::max());
  if (x >= top) return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(x);
}

// Same saturation into 0..upper (inclusive), for indices into tables and buffers.
inline std::size_t to_index(double x, std::size_t upper) {
  const std::size_t v = to_size(x);
  return v > upper ? upper : v;
}

// a * b for buffer sizes; an overflowing product cannot be allocated.
inline std::size_t checked_mul(std::size_t a, std::size_t b) {
  std::size_t out = 0;
  if (__builtin_mul_overflow(a, b, &out)) throw std::bad_alloc();
  return out;
}
inline std::size_t checked_mul(std::size_t a, std::size_t b, std::size_t c) {
  return checked_mul(checked_mul(a, b), c);
}

// x limited to 0..1; a non-finite x gives 0.
inline double clamp01(double x) {
  if (!std::isfinite(x)) return 0.0;
  return x < 0.0 ? 0.0 : (x > 1.0 ? 1.0 : x);
}

// smoothstep with the equal-edge rule: e0 == e1 gives a step at e0.
inline double smoothstep(double e0, double e1, double x) {
  if (e0 == e1) return x < e0 ? 0.0 : 1.0;
  double t = (x - e0) / (e1 - e0);
  if (!std::isfinite(t)) return 0.0;
  t = t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t);
  return t * t * (3.0 - 2.0 * t);
}

// The IEEE total order of floats as a signed integer key (-NaN < -inf < ... < -0 < +0 < ... <
// inf < NaN), for sorting and selecting values that may hold NaN.
inline std::int32_t total_order_key(float f) {
  const auto bits = std::bit_cast<std::int32_t>(f);
  return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}
inline std::int64_t total_order_key(double d) {
  const auto bits = std::bit_cast<std::int64_t>(d);
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}
// The double whose key this is.
inline double from_total_order_key(std::int64_t key) {
  return std::bit_cast<double>(key ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(key >> 63) >> 1));
}

inline double luma(double r, double g, double b) { return 0.2126 * r + 0.7152 * g + 0.0722 * b; }

// Values above 0.85 roll off smoothly towards 1.
inline double soft_knee(double v) { return v > 0.85 ? 0.85 + 0.15 * std::tanh((v - 0.85) / 0.15) : v; }

inline double soft_limit(double x, double k) {
  const double kk = k > 0.000001 ? k : 0.000001;
  return std::tanh(x / kk) * kk;
}

// sRGB transfer functions on 0..1, non-finite inputs reading as 0.
inline double srgb_encode(double x) {
  return srgb::encode(clamp01(x), [](double v) { return std::pow(v, 1.0 / srgb::kExponent); });
}
inline double srgb_decode(double v) {
  return srgb::decode(clamp01(v), [](double y) { return std::pow(y, srgb::kExponent); });
}

struct Rgb {
  double r, g, b;
};

// Fully saturated colour of a hue in degrees.
inline Rgb hue_color(double h) {
  const double hh = std::fmod(std::fmod(h, 360.0) + 360.0, 360.0);
  const double s = hh / 60.0;
  const double x = 1.0 - std::fabs(std::fmod(s, 2.0) - 1.0);
  const double sector_f = std::floor(s);
  int sector = (std::isfinite(sector_f) && sector_f > 0.0) ? static_cast<int>(sector_f > 5.0 ? 5.0 : sector_f) : 0;
  switch (sector) {
    case 0: return {1, x, 0};
    case 1: return {x, 1, 0};
    case 2: return {0, 1, x};
    case 3: return {0, x, 1};
    case 4: return {x, 0, 1};
    default: return {1, 0, x};
  }
}

struct HueSat {
  double hue, sat;
};

inline HueSat hue_sat(double r, double g, double b) {
  const double mx = std::fmax(r, std::fmax(g, b));
  const double mn = std::fmin(r, std::fmin(g, b));
  const double d = mx - mn;
  if (!(d >= 0.000001)) return {0.0, 0.0};
  double h;
  if (mx == r) h = 60.0 * std::fmod((g - b) / d, 6.0);
  else if (mx == g) h = 60.0 * ((b - r) / d + 2.0);
  else h = 60.0 * ((r - g) / d + 4.0);
  if (h < 0.0) h += 360.0;
  if (h >= 360.0) h -= 360.0;
  return {h, mx <= 0.0 ? 0.0 : d / mx};
}

inline double hue_distance(double a, double b) {
  const double d = std::fmod(std::fabs(a - b), 360.0);
  return d > 180.0 ? 360.0 - d : d;
}

}  // namespace lq

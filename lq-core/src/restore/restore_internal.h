#pragma once
// Small pieces the restoration tools share among themselves.
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "lq/core/buffer.h"
#include "lq/core/numeric.h"

namespace lq::core::restore_detail {

// Keys that order doubles (and floats) by IEEE total order when compared as signed integers:
// -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
inline std::int64_t total_order_key(double v) {
  std::int64_t k = std::bit_cast<std::int64_t>(v);
  return k ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(k >> 63) >> 1);
}
inline double from_total_order_key(std::int64_t k) {
  return std::bit_cast<double>(k ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(k >> 63) >> 1));
}
inline std::int32_t total_order_key(float v) {
  std::int32_t k = std::bit_cast<std::int32_t>(v);
  return k ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(k >> 31) >> 1);
}
inline float from_total_order_key(std::int32_t k) {
  return std::bit_cast<float>(k ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(k >> 31) >> 1));
}

// The index range [begin, end) of 0..n covered by lo .. hi (half-open, in pixel indices),
// with lo rounded down and hi rounded up; saturating, so NaN or huge values never index.
inline std::pair<std::size_t, std::size_t> pixel_span(double lo, double hi, std::size_t n) {
  const double f = std::floor(lo);
  const std::size_t b = f > 0.0 ? to_index(f, n) : 0;
  const double c = std::ceil(hi);
  const std::size_t e = c > 0.0 ? to_index(c, n) : 0;
  return {b, e > b ? e : b};
}

// Plane resampling a x b -> n x m: area means when shrinking along either axis, else bilinear
// with pixel centres lined up.
Floats resize_plane(std::span<const float> values, std::size_t a, std::size_t b, std::size_t n, std::size_t m);

}  // namespace lq::core::restore_detail

#pragma once
// The gamma 2.2 step the tone and colour kernels work in: encode and decode of linear values
// through two shared 8193-entry tables, built once per process.
#include <array>
#include <cmath>
#include <cstdint>

#include "lq/core/numeric.h"

namespace lq::core {

struct GammaTables {
  std::array<double, 8193> decode;  // (i/8192)^2.2, the last entry 1
  std::array<double, 8193> encode;  // (i/8192)^(1/1.1), the last entry 1; read at the square root
};

namespace detail {
GammaTables build_gamma_tables();
}

// The process-wide tables; the first call builds them (safe from several threads at once).
inline const GammaTables& gamma_tables() {
  static const GammaTables tables = detail::build_gamma_tables();
  return tables;
}

namespace detail {
// Linear interpolation at s in 0..8192 (callers guarantee the range; NaN never reaches here).
// The index goes through a signed integer: converting to and from a signed 64-bit value is one
// instruction each, the unsigned conversions are not.
inline double gamma_interpolate(const std::array<double, 8193>& table, double s) {
  std::int64_t i = static_cast<std::int64_t>(s);  // truncation
  if (i > 8191) i = 8191;
  const double lo = table[static_cast<std::size_t>(i)];
  return lo + (table[static_cast<std::size_t>(i) + 1] - lo) * (s - static_cast<double>(i));
}
}  // namespace detail

// Linear to gamma 2.2: 0 for v <= 0 (and NaN), v^(1/2.2) above 1, else interpolated in the
// encode table at 8192 * sqrt(v), which spaces the table densely near black. Hot loops fetch
// the tables once and pass them.
inline double to_gamma(const GammaTables& tables, double v) {
  if (!(v > 0.0)) return 0.0;
  if (v > 1.0) return std::pow(v, 1.0 / 2.2);
  return detail::gamma_interpolate(tables.encode, 8192.0 * std::sqrt(v));
}
inline double to_gamma(double v) { return to_gamma(gamma_tables(), v); }

// Gamma 2.2 to linear: 0 for v <= 0 (and NaN), v^2.2 above 1, else interpolated in the table.
inline double to_linear(const GammaTables& tables, double v) {
  if (!(v > 0.0)) return 0.0;
  if (v > 1.0) return std::pow(v, 2.2);
  return detail::gamma_interpolate(tables.decode, 8192.0 * v);
}
inline double to_linear(double v) { return to_linear(gamma_tables(), v); }

}  // namespace lq::core

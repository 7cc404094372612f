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
// The index goes through a signed 32-bit integer: converting to and from it is one instruction
// each, also for a vector of values, the unsigned conversions are not.
inline double gamma_interpolate(const std::array<double, 8193>& table, double s) {
  std::int32_t i = static_cast<std::int32_t>(s);  // truncation
  if (i > 8191) i = 8191;
  const double lo = table.data()[i];
  return lo + (table.data()[i + 1] - lo) * (s - static_cast<double>(i));
}
}  // namespace detail

// to_gamma of a value at most 1 (or NaN): 0 for v <= 0, else interpolated. Without the power
// branch, and with the table read at 0 for the values that give 0, a loop over such values can
// run vectorised.
// The table is read for every value and the result multiplied by 0 or 1 (table values are
// finite and not negative, so the product is the value or +0): a select would let the compiler
// move the reads under the condition, and conditional reads of a table do not vectorise.
inline double to_gamma_unit(const GammaTables& tables, double v) {
  const bool positive = v > 0.0;
  const double g = detail::gamma_interpolate(tables.encode, 8192.0 * std::sqrt(positive ? v : 0.0));
  return g * (positive ? 1.0 : 0.0);
}

// Linear to gamma 2.2: 0 for v <= 0 (and NaN), v^(1/2.2) above 1, else interpolated in the
// encode table at 8192 * sqrt(v), which spaces the table densely near black. Hot loops fetch
// the tables once and pass them.
inline double to_gamma(const GammaTables& tables, double v) {
  if (v > 1.0) return std::pow(v, 1.0 / 2.2);
  return to_gamma_unit(tables, v);
}
inline double to_gamma(double v) { return to_gamma(gamma_tables(), v); }

// to_linear of a value at most 1 (or NaN), the same value without the power branch, so that a
// loop over such values can run vectorised.
inline double to_linear_unit(const GammaTables& tables, double v) {
  const bool positive = v > 0.0;
  const double g = detail::gamma_interpolate(tables.decode, 8192.0 * (positive ? v : 0.0));
  return g * (positive ? 1.0 : 0.0);
}

// Gamma 2.2 to linear: 0 for v <= 0 (and NaN), v^2.2 above 1, else interpolated in the table.
inline double to_linear(const GammaTables& tables, double v) {
  if (!(v > 0.0)) return 0.0;
  if (v > 1.0) return std::pow(v, 2.2);
  return detail::gamma_interpolate(tables.decode, 8192.0 * v);
}
inline double to_linear(double v) { return to_linear(gamma_tables(), v); }

}  // namespace lq::core

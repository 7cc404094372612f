/*
 * Samples two power curves at 8193 evenly spaced points from 0 to 1, setting the last to exactly 1
 * outside the loop.
 */
#include "lq/core/gamma.h"

#include <cmath>

namespace lq::core {

namespace detail {

GammaTables build_gamma_tables() {
  GammaTables t{};
  for (int i = 0; i < 8192; ++i) {
    const double x = static_cast<double>(i) / 8192.0;
    t.decode[i] = std::pow(x, 2.2);
    t.encode[i] = std::pow(x, 1.0 / 1.1);
  }
  t.decode[8192] = 1.0;
  t.encode[8192] = 1.0;
  return t;
}

}  // namespace detail

}  // namespace lq::core

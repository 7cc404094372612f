#include "lq/core/srgb_fast.h"

#include <cmath>

namespace lq::core::srgb_detail {
namespace {

PowerTable make_table(double p) {
  PowerTable t{};
  for (std::size_t j = 0; j < 128; ++j) {
    t.centre[j] = 1.0 + (static_cast<double>(j) + 0.5) / 128.0;
    t.inverse_centre[j] = 1.0 / t.centre[j];
    t.centre_power[j] = std::pow(t.centre[j], p);
  }
  for (int e = -1024; e <= 0; ++e) t.exponent_power[e + 1024] = std::pow(std::ldexp(1.0, e), p);
  double c = 1.0;
  for (int k = 0; k < 7; ++k) {
    t.series[k] = c;
    c = c * (p - k) / (k + 1);
  }
  return t;
}

}  // namespace

// Built once, on first use (a function-local static is initialised under a once-only guard).
const PowerTable& encode_table() {
  static const PowerTable table = make_table(1.0 / 2.4);
  return table;
}

const PowerTable& decode_table() {
  static const PowerTable table = make_table(2.4);
  return table;
}

}  // namespace lq::core::srgb_detail

#pragma once
// What the detail and contrast kernels share: a new gamma luma applied to the colour as one
// ratio, the saturation step about the luma, and the reading of their choice parameters.
#include <cmath>

#include "lq/core/numeric.h"

namespace lq::core {

// The colour (r, g, b) scaled by target / y, or left as it is when y <= 0.0001.
inline Rgb apply_luma_ratio(double r, double g, double b, double y, double target) {
  const double k = y > 0.0001 ? target / y : 1.0;
  return {r * k, g * k, b * k};
}

// Each channel moved away from the colour's luma Q by the factor s: Q + (channel - Q) * s.
inline Rgb saturate_about_luma(const Rgb& c, double s) {
  const double q = luma(c.r, c.g, c.b);
  return {q + (c.r - q) * s, q + (c.g - q) * s, q + (c.b - q) * s};
}

// A choice parameter ("type", "size", "radius") truncated toward zero; NaN reads as 0.
inline double choice_value(double v) { return std::isnan(v) ? 0.0 : std::trunc(v); }

}  // namespace lq::core

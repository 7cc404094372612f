#pragma once
// The sRGB curve by the vector power of vector_math.h, narrowed to single precision exactly as
// narrowing the library's srgb_encode would: a value too close to a rounding boundary for the
// vector power's error is computed again with pow.
#include <limits>

#include "lq/core/numeric.h"
#include "lq/core/colour/srgb_curve.h"
#include "lq/core/vector_math.h"

namespace lq::core {

// The float of y when every value within `margin` of y narrows to that same float; else NaN.
// (y's own float: between the ends it has their value, and a zero keeps its sign.)
LQ_INLINE float narrow_or_nan(double y, double margin) {
  const float lo = static_cast<float>(y - margin);
  const float hi = static_cast<float>(y + margin);
  return lo == hi ? static_cast<float>(y) : std::numeric_limits<float>::quiet_NaN();
}

// srgb_encode by the vector power (within 7 units of 2^-53 of pow's value).
LQ_INLINE double srgb_encode_vector(double x) {
  return srgb::encode(clamp01(x), [](double v) LQ_INLINE_LAMBDA { return vmath::pow_fast(v, 1.0 / srgb::kExponent); });
}

// static_cast<float>(srgb_encode(x)), bit for bit. On the curve the value is at least 0.04 and
// within 2^-50 of pow's, far inside the margin of 2^-40 of itself; the few values that narrow
// otherwise within it (about one in 65,000) take pow.
inline float srgb_encode_float(double x) {
  const double y = srgb_encode_vector(x);
  const float f = narrow_or_nan(y, y * 0x1p-40);
  return f == f ? f : static_cast<float>(srgb_encode(x));
}

}  // namespace lq::core

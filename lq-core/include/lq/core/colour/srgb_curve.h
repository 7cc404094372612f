#pragma once
// The sRGB transfer curve, written once: its constants and its two directions over a power
// function the caller chooses (the library's pow, the vector power, single or double
// precision). Both branches are computed and one is selected, so that loops over these
// functions run vectorised; the caller keeps the argument in 0..1.
#include "lq/core/simd.h"

namespace lq::srgb {

inline constexpr double kEncodeKnee = 0.0031308;  // linear values up to it are scaled
inline constexpr double kDecodeKnee = 0.04045;    // encoded values up to it are scaled
inline constexpr double kSlope = 12.92;
inline constexpr double kScale = 1.055;
inline constexpr double kOffset = 0.055;
inline constexpr double kExponent = 2.4;

// Linear x to the encoded value; power(x) is x^(1 / 2.4).
template <class T, class Power>
LQ_INLINE T encode(T x, Power power) {
  const T curved = static_cast<T>(kScale) * power(x) - static_cast<T>(kOffset);
  return x <= static_cast<T>(kEncodeKnee) ? static_cast<T>(kSlope) * x : curved;
}

// Encoded v to linear light; power(y) is y^2.4.
template <class T, class Power>
LQ_INLINE T decode(T v, Power power) {
  const T curved = power((v + static_cast<T>(kOffset)) / static_cast<T>(kScale));
  return v <= static_cast<T>(kDecodeKnee) ? v / static_cast<T>(kSlope) : curved;
}

}  // namespace lq::srgb

// OKLab conversions (Björn Ottosson's published forward and inverse matrices).
#include "lq/core/restore/oklab.h"

#include <cmath>

namespace lq::core {

// Converts linear RGB to OKLab and back through a matrix, a cube root or cube, and a second
// matrix. Negative responses are raised to 0 before the cube root, so colours that produce them do
// not survive a round trip.
OkLab oklab_from_linear(float r, float g, float b) {
  const float l = 0.4122214708f * r + 0.5363325363f * g + 0.0514459929f * b;
  const float m = 0.2119034982f * r + 0.6806995451f * g + 0.1073969566f * b;
  const float s = 0.0883024619f * r + 0.2817188376f * g + 0.6299787005f * b;
  const float l_ = std::cbrt(l > 0.0f ? l : 0.0f);
  const float m_ = std::cbrt(m > 0.0f ? m : 0.0f);
  const float s_ = std::cbrt(s > 0.0f ? s : 0.0f);
  return {0.2104542553f * l_ + 0.7936177850f * m_ - 0.0040720468f * s_,
          1.9779984951f * l_ - 2.4285922050f * m_ + 0.4505937099f * s_,
          0.0259040371f * l_ + 0.7827717662f * m_ - 0.8086757660f * s_};
}

// Cubing keeps the sign and nothing is limited here, so results may fall outside 0..1 and the
// caller must clamp where that matters, as remove_fringes does.
void linear_from_oklab(const OkLab& lab, float& r, float& g, float& b) {
  const float l_ = lab.L + 0.3963377774f * lab.a + 0.2158037573f * lab.b;
  const float m_ = lab.L - 0.1055613458f * lab.a - 0.0638541728f * lab.b;
  const float s_ = lab.L - 0.0894841775f * lab.a - 1.2914855480f * lab.b;
  const float l = l_ * l_ * l_, m = m_ * m_ * m_, s = s_ * s_ * s_;
  r = 4.0767416621f * l - 3.3077115913f * m + 0.2309699292f * s;
  g = -1.2684380046f * l + 2.6097574011f * m - 0.3413193965f * s;
  b = -0.0041960863f * l - 0.7034186147f * m + 1.7076147010f * s;
}

}  // namespace lq::core

#pragma once
// Light filters: exposure changed by position in the picture (centre focus, graduated
// neutral density) and the corner fix.
#include <array>

#include "lq/core/steps.h"

namespace lq::core {

// The corner fix's settings; corners in the order top left, top right, bottom left, bottom right.
struct CornerFixParams {
  std::array<double, 4> strength{};  // exposure strength of each corner
  std::array<double, 4> reach{};     // outer radius, a fraction of half the picture diagonal
  double feather = 0.15;             // share of the reach that is soft
  double color = 0.0;                // desaturation strength
};

// reach / 100 + 0.5 * named / 100, limited to 0.02..1.2.
double corner_reach(double reach, double named);
CornerFixParams corner_fix_params(const ParamMap& params);

// The exposure factor m and the desaturation q of the corner fix at picture position (x, y)
// of a width x height picture.
struct CornerFixFactor {
  double m = 1.0;
  double q = 0.0;
};
CornerFixFactor corner_fix_at(double x, double y, double width, double height, const CornerFixParams& p);

}  // namespace lq::core

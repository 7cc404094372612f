// The global tone curve of core.basic (whites, blacks, fade, contrast and the four zones) and
// its table.
#include <algorithm>
#include <cmath>

#include "lq/core/basic.h"
#include "lq/core/numeric.h"

namespace lq::core {

double tone_curve_offset(double x, const BasicParams& params) {
  const double a[4] = {percent_param(params, "curveShadows"), percent_param(params, "curveDarks"),
                       percent_param(params, "curveLights"), percent_param(params, "curveHighlights")};
  if (a[0] == 0.0 && a[1] == 0.0 && a[2] == 0.0 && a[3] == 0.0) return 0.0;
  const double s1 = percent_param(params, "curveSplit1");
  const double s2 = std::max(s1 + CURVE_SPLIT_GAP, percent_param(params, "curveSplit2"));
  const double s3 = std::max(s2 + CURVE_SPLIT_GAP, percent_param(params, "curveSplit3"));
  const double edges[5] = {0.0, s1, s2, s3, 1.0};
  double sum = 0.0;
  for (int z = 0; z < 4; ++z) {
    if (a[z] == 0.0) continue;
    const double lo = edges[z];
    const double hi = edges[z + 1];
    const double m = (lo + hi) / 2.0;
    const double sigma = std::max(CURVE_ZONE_WIDTH_MIN, CURVE_ZONE_WIDTH * (hi - lo));
    const double q = (x - m) / sigma;
    sum += CURVE_ZONE_STRENGTH * a[z] * std::exp(-(q * q));
  }
  return sum * std::min({1.0, CURVE_EDGE_SLOPE * x, CURVE_EDGE_SLOPE * (1.0 - x)});
}

double global_curve(double x, const BasicParams& params) {
  const double w = percent_param(params, "whites");
  if (w != 0.0) x = x * (1.0 + WHITES_STRENGTH * w * x * x * x);

  const double k = percent_param(params, "blacks");
  if (k > 0.0) {
    if (x > 0.0 && x < 1.0) x = std::pow(x, 1.0 / (1.0 + BLACKS_LIFT * k * std::pow(1.0 - x, BLACKS_LIFT_POWER)));
  } else if (k < 0.0) {
    const double h = BLACKS_CRUSH * k * k;
    x = x <= h ? 0.0 : x - h * std::pow(std::max(0.0, 1.0 - x) / (1.0 - h), BLACKS_CRUSH_POWER);
  }

  const double f = percent_param(params, "fade");
  if (f > 0.0) {
    const double d = 1.0 - clamp01(x);
    x = 1.0 - (1.0 - x) * (1.0 - FADE_STRENGTH * f * (d * d * d));
  }

  const double c = percent_param(params, "contrast");
  if (c != 0.0) {
    const double d = clamp01(x);
    x = x + 4.0 * CONTRAST_STRENGTH * c * (d - 0.5) * d * (1.0 - d);
  }

  return x + tone_curve_offset(clamp01(x), params);
}

std::vector<float> build_curve_lut(const BasicParams& params) {
  std::vector<float> table(1025);
  for (std::size_t i = 0; i <= 1024; ++i)
    table[i] = static_cast<float>(clamp01(global_curve(static_cast<double>(i) / 1024.0, params)));
  return table;
}

}  // namespace lq::core

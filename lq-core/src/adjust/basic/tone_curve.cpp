// The global tone curve of core.basic (whites, blacks, fade, contrast and the four zones) and
// its table.
#include <algorithm>
#include <cmath>

#include "lq/core/basic.h"
#include "lq/core/numeric.h"

namespace lq::core {

namespace {

// The curve's parameters, read from the step's values once: a table has 1025 entries, and
// looking each name up again for every entry took longer than the curve's arithmetic.
struct CurveParams {
  double whites, blacks, fade, contrast;
  // The four zones (shadows, darks, lights, highlights): strength, middle and width.
  double zone[4], middle[4], sigma[4];
  bool zones_on;
};

CurveParams curve_params(const BasicParams& params) {
  CurveParams c{};
  c.whites = percent_param(params, "whites");
  c.blacks = percent_param(params, "blacks");
  c.fade = percent_param(params, "fade");
  c.contrast = percent_param(params, "contrast");
  const double a[4] = {percent_param(params, "curveShadows"), percent_param(params, "curveDarks"),
                       percent_param(params, "curveLights"), percent_param(params, "curveHighlights")};
  // Written as a negated test so that a NaN strength leaves the zones on. When they are off, the
  // early return leaves every sigma at 0, and zone_offset must not divide by it.
  c.zones_on = !(a[0] == 0.0 && a[1] == 0.0 && a[2] == 0.0 && a[3] == 0.0);
  if (!c.zones_on) return c;
  const double s1 = percent_param(params, "curveSplit1");
  // Each split is pushed up to at least one gap above the one before: splits of 0.45 and 0.30 give
  // s2 = 0.45 + CURVE_SPLIT_GAP. The zones therefore never swap or collapse.
  const double s2 = std::max(s1 + CURVE_SPLIT_GAP, percent_param(params, "curveSplit2"));
  const double s3 = std::max(s2 + CURVE_SPLIT_GAP, percent_param(params, "curveSplit3"));
  const double edges[5] = {0.0, s1, s2, s3, 1.0};
  for (int z = 0; z < 4; ++z) {
    const double lo = edges[z];
    const double hi = edges[z + 1];
    c.zone[z] = a[z];
    c.middle[z] = (lo + hi) / 2.0;
    c.sigma[z] = std::max(CURVE_ZONE_WIDTH_MIN, CURVE_ZONE_WIDTH * (hi - lo));
  }
  return c;
}

double zone_offset(double x, const CurveParams& c) {
  if (!c.zones_on) return 0.0;
  double sum = 0.0;
  for (int z = 0; z < 4; ++z) {
    if (c.zone[z] == 0.0) continue;
    const double q = (x - c.middle[z]) / c.sigma[z];
    sum += CURVE_ZONE_STRENGTH * c.zone[z] * std::exp(-(q * q));
  }
  // The edge factor is 0 at x = 0 and x = 1, so the zones leave black and white where they are.
  return sum * std::min({1.0, CURVE_EDGE_SLOPE * x, CURVE_EDGE_SLOPE * (1.0 - x)});
}

double curve_at(double x, const CurveParams& c) {
  const double w = c.whites;
  // The cubic weight keeps the change near white: at x = 0.5 it is 0.125, at x = 1 it is 1. The
  // result may pass 1, so the later steps must cope with that.
  if (w != 0.0) x = x * (1.0 + WHITES_STRENGTH * w * x * x * x);

  const double k = c.blacks;
  if (k > 0.0) {
    // Outside 0..1 x stays as it is; above 1 the inner power would take a negative base.
    if (x > 0.0 && x < 1.0) x = std::pow(x, 1.0 / (1.0 + BLACKS_LIFT * k * std::pow(1.0 - x, BLACKS_LIFT_POWER)));
  } else if (k < 0.0) {
    const double h = BLACKS_CRUSH * k * k;
    // Continuous at the threshold: just above h the power is 1 and x - h starts from 0. From 1
    // upwards the max gives 0 and x is unchanged.
    x = x <= h ? 0.0 : x - h * std::pow(std::max(0.0, 1.0 - x) / (1.0 - h), BLACKS_CRUSH_POWER);
  }

  const double f = c.fade;
  if (f > 0.0) {
    const double d = 1.0 - clamp01(x);
    // Black rises to FADE_STRENGTH * f, while white has d = 0 and stays put.
    x = 1.0 - (1.0 - x) * (1.0 - FADE_STRENGTH * f * (d * d * d));
  }

  const double ct = c.contrast;
  if (ct != 0.0) {
    const double d = clamp01(x);
    // The added term is 0 at 0, 0.5 and 1 and has opposite signs on either side of the middle:
    // 0.1875 * CONTRAST_STRENGTH * ct at 0.75, minus that at 0.25.
    x = x + 4.0 * CONTRAST_STRENGTH * ct * (d - 0.5) * d * (1.0 - d);
  }

  return x + zone_offset(clamp01(x), c);
}

}  // namespace

double tone_curve_offset(double x, const BasicParams& params) { return zone_offset(x, curve_params(params)); }

double global_curve(double x, const BasicParams& params) { return curve_at(x, curve_params(params)); }

std::vector<float> build_curve_lut(const BasicParams& params) {
  const CurveParams c = curve_params(params);
  std::vector<float> table(1025);
  // 1025 entries give 1024 equal steps with both ends included, matching the tone stage, which
  // scales its values by 1024 before the lookup.
  for (std::size_t i = 0; i <= 1024; ++i)
    table[i] = static_cast<float>(clamp01(curve_at(static_cast<double>(i) / 1024.0, c)));
  return table;
}

}  // namespace lq::core

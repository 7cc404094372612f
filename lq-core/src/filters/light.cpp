// Light filters: a power-of-two exposure factor that depends only on a pixel's position in the
// picture (centre focus, graduated ND) and the corner fix. None of them looks at the content,
// so a region renders exactly like the same pixels of the whole picture.
#include "lq/core/filters/light.h"

#include <cmath>
#include <numbers>
#include <vector>

#include "../filter_branches.h"

namespace lq::core {
namespace {

// Brightens or darkens pixels by a gain worked out from where they sit, not from what they show.
// light_branch is the entry: it turns percent parameters into fractions, runs one of three row
// kernels on the image in place, and clamps the result at the end. The kernels add the frame's X0
// and Y0 to the local column and row and divide by the full W and H, so their geometry refers to
// the whole picture even when the image is a part of it. The corner kernel gets gain and
// desaturation from corner_fix_at, whose arguments corner_fix_params prepares.
double pct(const ParamMap& p, std::string_view key) { return param_value(p, key) / 100.0; }

// `size` and `band` are distances on a scale where the picture corner is 1 for a centred circle;
// `cx` and `cy` are fractions of the picture, 0.5 being the middle.
struct CenterFocus {
  double size, band, c, b, r, cx, cy;
};

void center_focus_rows(RgbaImage& image, const CenterFocus& cf, const FilterFrame& f) {
  // Negative roundness raises the exponent from 2 up to 8 at -1, which squares off the contour.
  // Zero or positive roundness gives exactly 2.0, so the equality test below picks the cheaper
  // square and square root.
  const double p = 2.0 + 6.0 * std::max(0.0, -cf.r);
  const bool circle = p == 2.0;
  // Without the stretch the contour is an ellipse with the picture's proportions. At roundness 1
  // and 3000 x 2000 it becomes 1.5, which makes the contour a circle in pixels.
  const double stretch = cf.r > 0.0 ? 1.0 + (f.W / f.H - 1.0) * cf.r : 1.0;
  const auto power = [&](double a) { return circle ? a * a : std::pow(a, p); };
  // |xn|^p depends on the column only.
  std::vector<double> column_term(image.width);
  for (std::size_t c = 0; c < image.width; ++c) {
    // Runs from -1 at the first column to 1 at the last when cx is 0.5; cx 0.75 moves the zero to
    // three quarters of the width. The inner max avoids dividing by zero for a one-pixel width.
    double xn = 2.0 * (f.X0 + static_cast<double>(c)) / std::max(f.W - 1.0, 1.0) - 1.0 - 2.0 * (cf.cx - 0.5);
    if (cf.r > 0.0) xn *= stretch;
    column_term[c] = power(std::fabs(xn));
  }
  for_each_row(image, [&](std::size_t row, std::span<float> px) {
    const double yn = 2.0 * (f.Y0 + static_cast<double>(row)) / std::max(f.H - 1.0, 1.0) - 1.0 - 2.0 * (cf.cy - 0.5);
    const double row_term = power(std::fabs(yn));
    for (std::size_t c = 0; c < image.width; ++c) {
      const double s = column_term[c] + row_term;
      const double d = (circle ? std::sqrt(s) : std::pow(s, 1.0 / p)) / std::numbers::sqrt2;
      const double w = smoothstep(cf.size, cf.size + cf.band, d);
      // The two strengths cross-fade in the exponent: full centre brightness gives 2^0.7, about
      // 1.62, and full border brightness 2^1.2, about 2.30.
      const double k = std::exp2(0.7 * cf.c * (1.0 - w) + 1.2 * cf.b * w);
      float* q = px.data() + c * 4;
      for (int ch = 0; ch < 3; ++ch) q[ch] = static_cast<float>(soft_knee(static_cast<double>(q[ch]) * k));
    }
  });
}

// `t` is half the width of the transition and, like the distance it is compared with, is measured
// in picture heights.
struct GraduatedNd {
  double cos_t, sin_t, t, aspect, top, bottom, pos;
};

void graduated_nd_rows(RgbaImage& image, const GraduatedNd& g, const FilterFrame& f) {
  for_each_chunk(image.pixels, image.width * 4, [&](std::size_t row, std::span<float> px) {
    const double v = (f.Y0 + static_cast<double>(row)) / f.H - g.pos;
    const std::size_t n = px.size() / 4;
    for (std::size_t c = 0; c < n; ++c) {
      const double u = (f.X0 + static_cast<double>(c)) / f.W - 0.5;
      // Signed distance from the dividing line, positive on the bottom side at rotation 0.
      // Multiplying u by the aspect brings both axes to the same unit, so the rotation is a true
      // angle in pixels.
      const double s = v * g.cos_t - u * g.aspect * g.sin_t;
      const double w = smoothstep(-g.t, g.t, s);
      const double k = std::exp2(1.6 * (g.top * (1.0 - w) + g.bottom * w));
      float* q = px.data() + c * 4;
      for (int ch = 0; ch < 3; ++ch) q[ch] = static_cast<float>(static_cast<double>(q[ch]) * k);
    }
  });
}

void corner_fix_rows(RgbaImage& image, const CornerFixParams& cp, const FilterFrame& f) {
  for_each_chunk(image.pixels, image.width * 4, [&](std::size_t row, std::span<float> px) {
    const double y = f.Y0 + static_cast<double>(row);
    const std::size_t n = px.size() / 4;
    for (std::size_t c = 0; c < n; ++c) {
      const auto [m, q] = corner_fix_at(f.X0 + static_cast<double>(c), y, f.W, f.H, cp);
      float* p = px.data() + c * 4;
      double rgb[3] = {p[0] * m, p[1] * m, p[2] * m};
      if (q > 0.0) {
        const double l = luma(rgb[0], rgb[1], rgb[2]);
        // Runs after the gain, so the colour is pulled towards the luma of the already brightened
        // or darkened pixel.
        for (double& v : rgb) v = l + (v - l) * (1.0 - q);
      }
      for (int ch = 0; ch < 3; ++ch) p[ch] = static_cast<float>(soft_knee(rgb[ch]));
    }
  });
}

}  // namespace

double corner_reach(double reach, double named) {
  double v = reach / 100.0 + 0.5 * named / 100.0;
  // Written as a negated comparison so that NaN also ends up at 0.02; a plain v < 0.02 would let
  // it through.
  if (!(v >= 0.02)) v = 0.02;
  if (v > 1.2) v = 1.2;
  return v;
}

CornerFixParams corner_fix_params(const ParamMap& params) {
  // The order of both name tables must match the `corners` table in corner_fix_at, because
  // strength and reach are paired with a corner by index alone.
  static constexpr std::string_view kStrength[4] = {"topLeft", "topRight", "bottomLeft", "bottomRight"};
  static constexpr std::string_view kReach[4] = {"topLeftReach", "topRightReach", "bottomLeftReach",
                                                 "bottomRightReach"};
  CornerFixParams out;
  const double amount = pct(params, "amount");
  const double reach = param_value(params, "reach");
  for (int k = 0; k < 4; ++k) {
    out.strength[k] = amount + pct(params, kStrength[k]);
    out.reach[k] = corner_reach(reach, param_value(params, kReach[k]));
  }
  // The falloff takes up 15% of the reach at feather 0 and the whole reach at 100, so its two
  // edges never meet at feather 0.
  out.feather = 0.15 + 0.85 * pct(params, "feather");
  out.color = pct(params, "cornerColor");
  return out;
}

CornerFixFactor corner_fix_at(double x, double y, double width, double height, const CornerFixParams& p) {
  const double half_diagonal = std::sqrt(width * width + height * height) / 2.0;
  const double right = std::max(width - 1.0, 1.0);
  const double bottom = std::max(height - 1.0, 1.0);
  const double corners[4][2] = {{0.0, 0.0}, {right, 0.0}, {0.0, bottom}, {right, bottom}};
  double e = 0.0;
  double f_max = 0.0;
  for (int k = 0; k < 4; ++k) {
    const double dx = x - corners[k][0];
    const double dy = y - corners[k][1];
    // Distance is counted in half diagonals, so a reach of 1 extends from a corner to about the
    // picture centre.
    const double d = std::sqrt(dx * dx + dy * dy) / half_diagonal;
    const double fk = 1.0 - smoothstep(p.reach[k] * (1.0 - p.feather), p.reach[k], d);
    // Overlapping corners add up in the exponent, so their gains multiply. One corner at strength
    // 1 gives 2^1.5, about 2.83, at its tip.
    e += 1.5 * fk * p.strength[k];
    f_max = std::max(f_max, fk);
  }
  const double sign = e > 0.0 ? 1.0 : (e < 0.0 ? -1.0 : 0.0);
  // The sign makes a positive colour setting act only where the net exponent brightens and a
  // negative one only where it darkens; a mismatch goes below zero and is clamped to no
  // desaturation.
  return {std::exp2(e), clamp01(p.color * f_max * 0.6 * sign)};
}

FilterResult light_branch(std::string_view id, RgbaImage image, const ParamMap& p, const RenderContext&,
                          const FilterFrame& frame) {
  if (id == "filter.center-focus") {
    const CenterFocus cf{0.05 + 0.55 * pct(p, "centerSize"),
                         0.05 + 0.6 * pct(p, "feather"),
                         pct(p, "centerBrightness"),
                         pct(p, "borderBrightness"),
                         pct(p, "roundness"),
                         pct(p, "centerX"),
                         pct(p, "centerY")};
    center_focus_rows(image, cf, frame);
  } else if (id == "filter.graduated-nd") {
    const double theta = param_value(p, "rotation") * std::numbers::pi / 180.0;
    const GraduatedNd g{std::cos(theta),   std::sin(theta), 0.02 + 0.5 * pct(p, "transition"),
                        frame.W / frame.H, pct(p, "top"),   pct(p, "bottom"),
                        pct(p, "position")};
    graduated_nd_rows(image, g, frame);
  } else {
    corner_fix_rows(image, corner_fix_params(p), frame);
  }
  // Needed after each branch, and above all for graduated ND, whose kernel multiplies without a
  // soft_knee.
  clamp_unit_parallel(image.pixels);
  return image;
}

}  // namespace lq::core

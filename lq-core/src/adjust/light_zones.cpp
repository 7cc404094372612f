/*
 * Applies local light and colour zones to an image. apply_light_zones reads the active zones once;
 * each pixel then gets a weight per zone from zone_weight and adds up the weighted adjustments.
 * adjust_pixel applies those sums in one go, so overlapping zones add their settings instead of
 * running one after another. Positions are fractions of the full frame, so a zone stays in place
 * when the image is only a part of it. Clarity and sharpening also read blurred luma planes, which
 * must be built before the row loop overwrites the pixels.
 */
#include "lq/core/adjust/light_zones.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <numbers>
#include <optional>
#include <vector>

#include "../filter_branches.h"
#include "lq/core/blur.h"
#include "lq/core/gamma.h"
#include "lq/core/numeric.h"
#include "lq/core/par.h"

namespace lq::core {
namespace {

// The adjustments a pixel sums over its zones, each weighted by the zone's weight there.
enum Sum : std::size_t {
  kExposure,
  kContrast,
  kHighlights,
  kShadows,
  kTemp,
  kTint,
  kSat,
  kClarity,
  kSharp,
  kTintR,
  kTintG,
  kTintB,
  kSumCount
};

// Centre and size are fractions of the full frame. w and h act as radii: without rotation, the
// weight before inversion reaches 0 at a distance w beside the centre, or h above or below it.
struct Zone {
  double cx, cy, w, h, cos_a, sin_a, feather;
  std::array<double, kSumCount> adjust;  // in the order of Sum
  bool invert;
};

std::optional<Zone> read_zone(const ParamGetter& param, std::size_t i) {
  auto field = [&](std::string_view name) { return param(fmt::format("z{}{}", i, name)); };
  if (field("On") < 0.5 || field("Hide") >= 0.5) return std::nullopt;
  const double angle = field("Angle") * std::numbers::pi / 180.0;
  const Rgb hue = hue_color(field("Hue"));
  const double hue_luma = luma(hue.r, hue.g, hue.b);
  const double colour = field("Color") / 100.0;
  Zone z;
  z.cx = field("X") / 100.0;
  z.cy = field("Y") / 100.0;
  z.w = field("W") / 100.0;
  z.h = field("H") / 100.0;
  z.cos_a = std::cos(angle);
  z.sin_a = std::sin(angle);
  // Settings 0..100 become 0.02..1, so the edge keeps a little softness even at 0. A setting of 50
  // gives 0.51, and the falloff then starts at 0.49 of the radius.
  z.feather = 0.02 + 0.98 * field("Feather") / 100.0;
  z.adjust = {field("Exposure"),           field("Contrast") / 100.0,   field("Highlights") / 100.0,
              field("Shadows") / 100.0,    field("Temp") / 100.0,       field("Tint") / 100.0,
              field("Sat") / 100.0,        field("Clarity") / 100.0,    field("Sharp") / 100.0,
              (hue.r - hue_luma) * colour, (hue.g - hue_luma) * colour, (hue.b - hue_luma) * colour};
  z.invert = field("Invert") >= 0.5;
  return z;
}

// The zone's weight at normalised position (u, v).
double zone_weight(const Zone& z, double u, double v, double aspect) {
  // Scaling by the aspect puts both offsets in units of the frame height, so the rotation does not
  // shear the ellipse.
  const double dx = (u - z.cx) * aspect;
  const double dy = v - z.cy;
  const double rx = z.cos_a * dx + z.sin_a * dy;
  const double ry = z.cos_a * dy - z.sin_a * dx;
  const double a = rx / (z.w * aspect);
  const double b = ry / z.h;
  const double d = std::sqrt(a * a + b * b);
  const double e = 1.0 - z.feather;
  double weight;
  if (e == 1.0) {
    weight = d < 1.0 ? 1.0 : 0.0;
  } else {
    double t = (d - e) / (1.0 - e);
    // A zero width or height can make t infinite or NaN; it then counts as 0, which means full
    // weight before inversion. In the ordinary case, e = 0.49 and d = 0.745 give t = 0.5 and a
    // weight of 0.5.
    t = std::isfinite(t) ? std::clamp(t, 0.0, 1.0) : 0.0;
    weight = 1.0 - t * t * (3.0 - 2.0 * t);
  }
  return z.invert ? 1.0 - weight : weight;
}

struct Planes {
  Floats p, large, small;
};

// One pixel with the weighted sums of its zones' adjustments.
void adjust_pixel(float* px, const std::array<double, kSumCount>& s, const GammaTables& g, const Planes* planes,
                  std::size_t i) {
  double c[3];
  for (std::size_t k = 0; k < 3; ++k) c[k] = to_gamma(g, px[k]);
  // White balance, luma kept.
  const double y0 = luma(c[0], c[1], c[2]);
  c[0] *= std::exp2(0.12 * s[kTemp]);
  c[2] *= std::exp2(-0.12 * s[kTemp]);
  c[1] *= std::exp2(-0.1 * s[kTint]);
  const double y1 = luma(c[0], c[1], c[2]);
  if (y1 > 0.000001)
    for (double& v : c) v *= y0 / y1;
  // Exposure: a whole stop per unit in linear light.
  const double gain = std::exp2(s[kExposure] / 2.2);
  // The channels are gamma-coded here, hence the division by 2.2: a sum of 1 multiplies them by
  // about 1.37, and 1.37 to the power 2.2 is about 2.
  for (double& v : c) v *= gain;
  // Tone on luma.
  const double y2 = luma(c[0], c[1], c[2]);
  // Highlights fade in from luma 0.45 to 1, shadows fade out from 0 to 0.55. At y2 = 0.725, a is
  // 0.5, so a highlight sum of -1 lowers luma by 0.125 and the shadow term is 0.
  const double a = clamp01((y2 - 0.45) / 0.55);
  const double b = clamp01(y2 / 0.55);
  const double y3 = clamp01(y2 + a * a * (3.0 - 2.0 * a) * 0.25 * s[kHighlights] +
                            (1.0 - b * b * (3.0 - 2.0 * b)) * 0.25 * s[kShadows]);
  // The contrast term vanishes at 0, 0.5 and 1, so black, mid-grey and white stay where they are.
  const double y4 = y3 + (1.0 - std::fabs(2.0 * y3 - 1.0)) * (y3 - 0.5) * 0.35 * s[kContrast];
  double y5 = y4;
  if (planes) {
    const double p = planes->p[i];
    const double bl = planes->large[i];
    const double bs = planes->small[i];
    double m = 1.0;
    if (std::isfinite(y2)) {
      const double mm = 2.0 * std::clamp(y2, 0.0, 1.0) - 1.0;
      m = mm * mm;
    }
    y5 = y4 + (p - bs) * 1.5 * s[kSharp] + (1.0 - m) * (p - bl) * 0.6 * s[kClarity];
  }
  if (y2 > 0.02) {
    // One factor for the three channels keeps their proportions. Near black the quotient would be
    // unstable, so darker pixels get a common offset instead.
    const double ratio = std::clamp(y5 / y2, 0.0, 4.0);
    for (double& v : c) v *= ratio;
  } else {
    for (double& v : c) v += y5 - y2;
  }
  // Saturation and tint around the new luma.
  const double y6 = luma(c[0], c[1], c[2]);
  const double sat = 1.0 + s[kSat];
  const double tint[3] = {s[kTintR], s[kTintG], s[kTintB]};
  for (std::size_t k = 0; k < 3; ++k) {
    double v = (c[k] - y6) * sat + y6 + 0.35 * tint[k];
    // Values above 0.9 bend towards 1 instead of clipping hard: 1.0 becomes about 0.976.
    if (v > 0.9) v = 0.9 + 0.1 * std::tanh((v - 0.9) / 0.1);
    px[k] = static_cast<float>(to_linear(g, clamp01(v)));
  }
  px[3] = static_cast<float>(clamp01(px[3]));
}

void clamp_pixel(float* px) {
  for (std::size_t k = 0; k < 4; ++k) px[k] = static_cast<float>(clamp01(px[k]));
}

}  // namespace

std::expected<RgbaImage, Cancelled> apply_light_zones(RgbaImage image, const ParamGetter& param,
                                                      const RenderContext& context, const LumaFunction& luma_fn) {
  std::vector<Zone> zones;
  for (std::size_t i = 0; i < MAX_ZONES; ++i)
    if (auto z = read_zone(param, i)) zones.push_back(*z);
  if (zones.empty()) {
    clamp_unit_parallel(image.pixels);
    return image;
  }

  const Region frame = picture_frame(context, image.width, image.height);
  const double W = static_cast<double>(frame.full_width);
  const double H = static_cast<double>(frame.full_height);
  const double aspect = W / H;
  const double long_side = std::max(W, H);

  std::optional<Planes> planes;
  bool needs_planes = false;
  for (const Zone& z : zones) needs_planes = needs_planes || z.adjust[kClarity] != 0.0 || z.adjust[kSharp] > 0.0;
  if (needs_planes) {
    Plane p = luma_fn(image);
    auto large = blur_plane(context, p.data, image.width, image.height, std::max(0.012 * long_side, 2.0));
    if (!large) return std::unexpected(large.error());
    auto small = blur_plane(context, p.data, image.width, image.height, std::max(0.0006 * long_side, 0.8));
    if (!small) return std::unexpected(small.error());
    planes = Planes{std::move(p.data), std::move(*large), std::move(*small)};
  }

  const GammaTables& g = gamma_tables();
  // Dividing by the size less one puts the last column at exactly 1; the floor of 1 avoids a
  // division by zero for a frame one pixel wide.
  const double u_den = std::max(W - 1.0, 1.0);
  const double v_den = std::max(H - 1.0, 1.0);
  for_each_row(image, [&](std::size_t row, std::span<float> pixels) {
    const double v = (static_cast<double>(frame.y) + static_cast<double>(row)) / v_den;
    const std::size_t width = pixels.size() / 4;
    for (std::size_t col = 0; col < width; ++col) {
      float* px = pixels.data() + 4 * col;
      const double u = (static_cast<double>(frame.x) + static_cast<double>(col)) / u_den;
      double q_sum = 0.0;
      std::array<double, kSumCount> sums{};
      for (const Zone& z : zones) {
        const double q = zone_weight(z, u, v, aspect);
        // The negated test also skips a NaN weight.
        if (!(q > 0.0)) continue;
        q_sum += q;
        // The sums are not divided by q_sum: two zones of full weight with exposure 1 give two
        // stops.
        for (std::size_t k = 0; k < kSumCount; ++k) sums[k] += q * z.adjust[k];
      }
      if (q_sum <= 0.0) {
        clamp_pixel(px);
        continue;
      }
      adjust_pixel(px, sums, g, planes ? &*planes : nullptr, row * width + col);
    }
  });
  return image;
}

FilterResult light_zones_branch(std::string_view, RgbaImage image, const ParamMap& params, const RenderContext& context,
                                const FilterFrame&) {
  return apply_light_zones(std::move(image), param_getter(params), context,
                           [](const RgbaImage& im) { return Plane(im.width, im.height, luma_plane(im)); });
}

}  // namespace lq::core

/*
 * Computes how strongly a mask covers a pixel, from 0 to 1. parse_mask turns loose parameters into
 * a MaskSpec, filling in defaults and scaling percentages to fractions. mask_weight blends the
 * enabled ellipse, gradient, point and AI parts, while lum_band gives a separate factor from the
 * pixel's brightness. sample_point_colours must run on the same spec first when points are used,
 * since mask_weight reads its result by point index. The caches here are per thread, so they need
 * no lock.
 */
#include "lq/core/mask.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>

#include "lq/core/aimaps.h"
#include "lq/core/portrait/warp.h"

namespace lq::core {
namespace {

// Also the size of the colour cache in encode_point_colour, whose initialiser spells out one NaN
// entry per slot. Raising this needs more entries there, or the extra ones start at zero and match
// black without having encoded it.
constexpr std::size_t kPointSlots = 8;

// Mask smoothstep: a step at e0 when the edges meet or cross, else the clamped cubic. An
// infinite t lands on the matching end; a NaN one counts as below the band.
double mask_smoothstep(double e0, double e1, double t) {
  if (e0 >= e1) return t < e0 ? 0.0 : 1.0;
  double s = (t - e0) / (e1 - e0);
  // Must come before the clamp, which would let NaN through.
  if (std::isnan(s)) return 0.0;
  s = std::clamp(s, 0.0, 1.0);
  // With edges 0 and 1, t = 0.25 gives 0.0625 * 2.5 = 0.15625.
  return s * s * (3.0 - 2.0 * s);
}

// The value under `key` when present and finite, else `fallback`.
double value_or(const ParamMap& p, const std::string& key, double fallback) {
  const auto it = p.find(key);
  return (it != p.end() && std::isfinite(it->second)) ? it->second : fallback;
}

bool is_on(const ParamMap& p, const std::string& key) {
  const auto it = p.find(key);
  return it != p.end() && std::isfinite(it->second) && it->second >= 0.5;
}

double rounded_or_zero(const ParamMap& p, const std::string& key) { return round_half_away(value_or(p, key, 0.0)); }

// A missing, non-finite or out-of-range kind gives 20. Kinds 3 to 17 move down by 3, so 5 gives 2;
// the rest are listed, and 22 takes the default, 23. Results 20 and 21 are not plain map numbers:
// ai_weight reads map 21 for 20, and builds a depth band from map 20 for 21.
std::uint8_t ai_index_of_kind(const ParamMap& p) {
  const auto it = p.find("maskAiKind");
  if (it == p.end() || !std::isfinite(it->second)) return 20;
  const double k = round_half_away(it->second);
  // Checked while still a double, because casting a value outside int's range is undefined.
  if (k < 2.0 || k > 22.0) return 20;
  const int kind = static_cast<int>(k);
  if (kind == 2) return 21;
  if (kind <= 17) return static_cast<std::uint8_t>(kind - 3);
  switch (kind) {
    case 18: return 15;
    case 19: return 17;
    case 20: return 18;
    case 21: return 19;
    default: return 23;
  }
}

std::vector<MaskPoint> read_points(const ParamMap& p) {
  std::vector<MaskPoint> points;
  for (std::size_t i = 0; i < kPointSlots; ++i) {
    // Slots that are off leave no gap: with slots 0 and 3 on, slot 3 becomes point 1. Sampled
    // colours and cached encodings follow this packed index, not the slot number.
    if (!is_on(p, fmt::format("maskP{}On", i))) continue;
    MaskPoint pt;
    pt.x = value_or(p, fmt::format("maskP{}X", i), 50.0) / 100.0;
    pt.y = value_or(p, fmt::format("maskP{}Y", i), 50.0) / 100.0;
    // The floor keeps points_weight from dividing by zero.
    pt.size = std::max(value_or(p, fmt::format("maskP{}S", i), 15.0) / 100.0, 0.005);
    pt.negative = is_on(p, fmt::format("maskP{}Neg", i));
    points.push_back(pt);
  }
  return points;
}

struct Encoded {
  double r, g, b, y;
};

Encoded encode_colour(double r, double g, double b) {
  Encoded e{srgb_encode(r), srgb_encode(g), srgb_encode(b), 0.0};
  // Weighted from the encoded channels, not from linear light, so that r - y and b - y are
  // differences on one scale.
  e.y = 0.299 * e.r + 0.587 * e.g + 0.114 * e.b;
  return e;
}

// Every pixel compares with the same point colours: each thread keeps the encodings of the last
// colours it saw, per point, and reuses one while its raw colour is unchanged.
Encoded encode_point_colour(std::size_t index, double r, double g, double b) {
  struct Entry {
    double r, g, b;
    Encoded encoded;
  };
  // NaN equals nothing, so an entry misses on its first use.
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  thread_local Entry cache[kPointSlots] = {{nan, nan, nan, {}}, {nan, nan, nan, {}}, {nan, nan, nan, {}},
                                           {nan, nan, nan, {}}, {nan, nan, nan, {}}, {nan, nan, nan, {}},
                                           {nan, nan, nan, {}}, {nan, nan, nan, {}}};
  if (index >= kPointSlots) return encode_colour(r, g, b);
  Entry& e = cache[index];
  if (!(e.r == r && e.g == g && e.b == b)) e = {r, g, b, encode_colour(r, g, b)};
  return e.encoded;
}

double ellipse_weight(const MaskSpec& m, double u, double v, double a) {
  // Scaling x by the aspect ratio measures both axes in frame heights, so turning the ellipse does
  // not distort it. The width is scaled the same way below.
  const double dx = (u - m.x) * a;
  const double dy = v - m.y;
  // A step's angle is the same for all its pixels: each thread keeps the last pair it computed.
  thread_local double last_angle = 0.0, c = 1.0, s = 0.0;
  if (!(m.angle == last_angle)) {
    last_angle = m.angle;
    c = std::cos(m.angle);
    s = std::sin(m.angle);
  }
  const double rx = c * dx + s * dy;
  const double ry = c * dy - s * dx;
  const double ex = rx / (m.w * a);
  const double ey = ry / m.h;
  const double d = std::sqrt(ex * ex + ey * ey);
  // The fade runs from inner to the rim at d = 1. A feather of 0.5 starts it at 0.49; a feather of
  // 0 still leaves a thin one from 0.98.
  const double inner = 1.0 - (0.02 + 0.98 * m.feather);
  return 1.0 - mask_smoothstep(inner, 1.0, d);
}

double gradient_weight(const MaskSpec& m, double u, double v, double a) {
  const double gx = (m.x2 - m.x1) * a;
  const double gy = m.y2 - m.y1;
  const double len = gx * gx + gy * gy;
  // Position of the pixel projected on the line from the first point to the second. The weight
  // falls from 1 at the first to 0 at the second; points that coincide give t = 0 and so full
  // weight everywhere.
  double t = len > 1e-9 ? ((u * a - m.x1 * a) * gx + (v - m.y1) * gy) / len : 0.0;
  t = clamp01(t);
  return 1.0 - mask_smoothstep(0.0, 1.0, t);
}

// Colour points: the positive points' weight (none when every point is negative); every
// negative point multiplies `cut`.
std::optional<double> points_weight(const MaskSpec& m, double u, double v, double W, double H, const Rgb& colour,
                                    std::span<const double> point_colours, double& cut) {
  // Zero is not the same as no value: it adds a part that covers nothing, while no value leaves
  // the part out.
  if (m.points.empty()) return 0.0;
  // A range of 0.4 gives 0.27: colour distances up to 0.135 match fully, and from 0.27 on they do
  // not match.
  const double tol = 0.05 + 0.55 * m.range;
  std::optional<Encoded> pixel;  // encoded once, when a point first reaches the pixel
  const double long_side = std::max(W, H);
  double positive = 1.0;
  bool has_positive = false;
  for (std::size_t i = 0; i < m.points.size(); ++i) {
    const MaskPoint& pt = m.points[i];
    const double ddx = (u - pt.x) * W;
    const double ddy = (v - pt.y) * H;
    const double dist = std::sqrt(ddx * ddx + ddy * ddy) / long_side;
    const double reach = dist / pt.size;
    const double f = mask_smoothstep(0.0, 1.0, reach < 1.0 ? reach : 1.0);  // min(D / size, 1); NaN gives 1
    // Set before the distance test, so a positive point too far away still yields weight 0 instead
    // of no value.
    if (!pt.negative) has_positive = true;
    if (1.0 - f <= 0.0) continue;
    auto at = [&](std::size_t k) { return k < point_colours.size() ? point_colours[k] : 0.0; };
    if (!pixel) pixel = encode_colour(colour.r, colour.g, colour.b);
    const Encoded& p = *pixel;
    const Encoded q = encode_point_colour(i, at(3 * i), at(3 * i + 1), at(3 * i + 2));
    const double cr = (p.r - p.y) - (q.r - q.y);
    const double cb = (p.b - p.y) - (q.b - q.y);
    // Brightness counts for less than the colour differences, so shading on one surface separates
    // less than a change of hue.
    const double cy = 0.6 * (p.y - q.y);
    const double c = std::sqrt(cr * cr + cb * cb + cy * cy);
    const double g = mask_smoothstep(tol / 2.0, tol, c);
    const double s = (1.0 - f) * (1.0 - g);
    if (pt.negative) cut *= 1.0 - s;
    else positive *= 1.0 - s;
  }
  if (!has_positive) return std::nullopt;
  // Two positive points at 0.5 each give 1 - 0.25 = 0.75: overlap adds strength without passing 1.
  return 1.0 - positive;
}

double ai_weight(const MaskSpec& m, double u, double v, const AiMaps* maps, const WarpModel* warp) {
  // Only the map lookup moves to the warp's source point; the other parts use the pixel's own
  // position.
  if (warp) std::tie(u, v) = warp_source_point(*warp, u, v);
  if (!maps) return 0.0;
  switch (m.ai_index) {
    case 20: return ai_map_weight(*maps, 21, u, v);
    case 21: {
      const double z = ai_map_weight(*maps, 20, u, v);
      const double s = std::max(m.depth_soft, 0.001);
      // The fades lie outside the band. With depth_lo 0.6 and s 0.1, a depth of 0.5 weighs 0 and
      // 0.6 weighs 1. A limit at the end of the range leaves that side open.
      const double lower = m.depth_lo <= 0.0 ? 1.0 : mask_smoothstep(m.depth_lo - s, m.depth_lo, z);
      const double upper = m.depth_hi >= 1.0 ? 1.0 : 1.0 - mask_smoothstep(m.depth_hi, m.depth_hi + s, z);
      return lower * upper;
    }
    default: return ai_map_weight(*maps, m.ai_index, u, v);
  }
}

}  // namespace

std::optional<MaskSpec> parse_mask(const ParamMap& p) {
  MaskSpec m;
  m.points = read_points(p);
  const double near = value_or(p, "maskDepthNear", 100.0) / 100.0;
  const double far = value_or(p, "maskDepthFar", 60.0) / 100.0;
  // The two limits may come in either order; the defaults give a band from 0.6 to 1.
  m.depth_lo = clamp01(std::min(near, far));
  m.depth_hi = clamp01(std::max(near, far));
  m.depth_soft = clamp01(value_or(p, "maskDepthSoft", 20.0) / 100.0) / 2.0;
  const double lo = value_or(p, "maskLumLo", 60.0);
  const double hi = value_or(p, "maskLumHi", 100.0);
  m.lum_lo = clamp01(std::min(lo, hi) / 100.0);
  m.lum_hi = clamp01(std::max(lo, hi) / 100.0);
  m.lum_soft = clamp01(value_or(p, "maskLumSoft", 25.0) / 100.0) / 2.0;
  m.range = clamp01(value_or(p, "maskRange", 40.0) / 100.0);
  m.x = value_or(p, "maskX", 50.0) / 100.0;
  m.y = value_or(p, "maskY", 50.0) / 100.0;
  m.w = std::max(value_or(p, "maskW", 30.0) / 100.0, 0.005);
  m.h = std::max(value_or(p, "maskH", 30.0) / 100.0, 0.005);
  m.angle = value_or(p, "maskAngle", 0.0) * std::numbers::pi / 180.0;
  m.feather = clamp01(value_or(p, "maskFeather", 50.0) / 100.0);
  m.x1 = value_or(p, "maskX1", 50.0) / 100.0;
  m.y1 = value_or(p, "maskY1", 20.0) / 100.0;
  m.x2 = value_or(p, "maskX2", 50.0) / 100.0;
  m.y2 = value_or(p, "maskY2", 60.0) / 100.0;
  m.combine = is_on(p, "maskCombine");
  m.invert = is_on(p, "maskInvert");
  m.ai_index = ai_index_of_kind(p);

  static constexpr const char* kComponents[] = {"maskUseEllipse", "maskUseGradient", "maskUsePoints", "maskUseAi",
                                                "maskUseLum"};
  // The presence of a key selects this form, not its value: maskUseEllipse at 0 is enough for
  // maskType to be ignored.
  const bool component_form = std::any_of(std::begin(kComponents), std::end(kComponents),
                                          [&](const char* k) { return p.find(k) != p.end(); });
  if (component_form) {
    m.ellipse = is_on(p, "maskUseEllipse");
    m.gradient = is_on(p, "maskUseGradient");
    m.points_on = is_on(p, "maskUsePoints");
    m.ai = is_on(p, "maskUseAi");
    m.lum = is_on(p, "maskUseLum");
  } else {
    // The older single-shape form.
    const double type = rounded_or_zero(p, "maskType");
    m.ellipse = type == 1.0;
    m.gradient = type == 2.0;
    m.points_on = type == 3.0;
  }
  if (!(m.ellipse || m.gradient || m.points_on || m.ai || m.lum)) return std::nullopt;
  return m;
}

double mask_weight(const MaskSpec& m, double X, double Y, double W, double H, const Rgb& colour,
                   std::span<const double> point_colours, const AiMaps* maps, const WarpModel* warp) {
  // A mask with only the brightness band has no shape, so it weighs 1 here, whatever invert says,
  // and lum_band does the limiting.
  if (!(m.ellipse || m.gradient || m.points_on || m.ai)) return 1.0;
  // Pixels 0 to W - 1 span 0 to 1; the inner max avoids a division by zero when the frame is one
  // pixel wide.
  const double u = X / std::max(W - 1.0, 1.0);
  const double v = Y / std::max(H - 1.0, 1.0);
  const double a = W / H;
  // One place for each of the four parts below; a further part needs a larger buffer.
  double parts_buffer[4];
  std::size_t count = 0;
  double cut = 1.0;
  if (m.ellipse) parts_buffer[count++] = ellipse_weight(m, u, v, a);
  if (m.gradient) parts_buffer[count++] = gradient_weight(m, u, v, a);
  if (m.points_on) {
    // When all points are negative nothing is added. If no other part is on, t stays 1 and the
    // points cut holes in a full mask.
    if (auto w = points_weight(m, u, v, W, H, colour, point_colours, cut)) parts_buffer[count++] = *w;
  }
  if (m.ai) parts_buffer[count++] = ai_weight(m, u, v, maps, warp);

  double t = 1.0;
  if (count > 0) {
    // Two parts at 0.5 give 0.25 when combined, as an intersection, and 0.75 otherwise, as a
    // union.
    if (m.combine) {
      for (std::size_t i = 0; i < count; ++i) t *= parts_buffer[i];
    } else {
      double rest = 1.0;
      for (std::size_t i = 0; i < count; ++i) rest *= 1.0 - parts_buffer[i];
      t = 1.0 - rest;
    }
  }
  // The cut is applied before inverting, so areas removed by negative points become covered in an
  // inverted mask.
  const double weight = m.invert ? 1.0 - cut * t : cut * t;
  return clamp01(weight);
}

double lum_band(const MaskSpec& m, const Rgb& pixel) {
  if (!m.lum) return 1.0;
  const double l = srgb_encode(luma(pixel.r, pixel.g, pixel.b));
  const double s = std::max(m.lum_soft, 0.001);
  // Here the fade reaches a quarter of s into the band: lum_lo 0.6 with s 0.125 rises from 0.475
  // to 0.63125.
  const double lower = m.lum_lo <= 0.0 ? 1.0 : mask_smoothstep(m.lum_lo - s, m.lum_lo + 0.25 * s, l);
  const double upper = m.lum_hi >= 1.0 ? 1.0 : 1.0 - mask_smoothstep(m.lum_hi - 0.25 * s, m.lum_hi + s, l);
  return lower * upper;
}

std::vector<double> sample_point_colours(const MaskSpec& m, const RgbaImage& image, const Region& frame) {
  const double fw = static_cast<double>(frame.full_width);
  const double fh = static_cast<double>(frame.full_height);
  // Half the side of the averaged square, taken from the full frame so that it does not depend on
  // the region: a long side of 6000 gives 24, a square of 49 pixels.
  const double r = std::max(1.0, round_half_away(0.004 * std::max(fw, fh)));
  const double last_col = static_cast<double>(image.width) - 1.0;
  const double last_row = static_cast<double>(image.height) - 1.0;
  std::vector<double> out;
  out.reserve(m.points.size() * 3);
  for (const MaskPoint& pt : m.points) {
    // Points are placed on the full frame, then shifted to the region that the image holds.
    const double cx = round_half_away(pt.x * (fw - 1.0)) - static_cast<double>(frame.x);
    const double cy = round_half_away(pt.y * (fh - 1.0)) - static_cast<double>(frame.y);
    const double x0 = std::max(cx - r, 0.0), x1 = std::min(cx + r, last_col);
    const double y0 = std::max(cy - r, 0.0), y1 = std::min(cy + r, last_row);
    if (!std::isfinite(cx) || !std::isfinite(cy) || x0 > x1 || y0 > y1) {
      // A point whose square misses the image still adds three values, so that later points keep
      // their index.
      out.insert(out.end(), {0.0, 0.0, 0.0});
      continue;
    }
    double sum[3] = {0.0, 0.0, 0.0};
    for (std::size_t y = to_size(y0); y <= to_size(y1); ++y) {
      const float* row = image.row(y);
      for (std::size_t x = to_size(x0); x <= to_size(x1); ++x)
        for (int c = 0; c < 3; ++c) sum[c] += static_cast<double>(row[4 * x + c]);
    }
    // Both ends are included, as in the loops, so a square clipped at the image's edge is averaged
    // over the pixels it really has.
    const double n = (x1 - x0 + 1.0) * (y1 - y0 + 1.0);
    for (double s : sum) out.push_back(s / n);
  }
  return out;
}

}  // namespace lq::core

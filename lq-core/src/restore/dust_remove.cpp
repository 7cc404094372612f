// Dust spot removal: inside each spot the picture is divided by a smooth estimate of how much
// darker it is than a plane fitted to the ring around it, so grain and detail stay.
#include <algorithm>
#include <array>
#include <cmath>

#include "lq/core/par.h"
#include "lq/core/render_context.h"
#include "lq/core/restore/dust.h"
#include "restore_internal.h"

namespace lq::core {
namespace {

using restore_detail::pixel_span;

// Brightens dust spots in place, dividing out only their smooth shading. remove_dust_spots heals
// the spots in list order, each on the result of the one before, and checks for cancellation
// between them. heal_spot fits a plane per colour channel to a ring around the spot, smooths the
// ratio of picture to plane, and divides by it with a weight that fades outwards. The limit to
// 0..1 comes after the last spot.
constexpr double kMaxRadius = 32.0;

void heal_spot(RgbaImage& image, const DustSpot& spot, double strength, const Region& frame) {
  const double W = static_cast<double>(frame.full_width), H = static_cast<double>(frame.full_height);
  // Spot positions are fractions of the full picture, while the image may be a part of it. With u
  // = 0.5, a full width of 4000 and frame.x = 1500, cx is 500.
  const double cx = spot.u * W - static_cast<double>(frame.x);
  const double cy = spot.v * H - static_cast<double>(frame.y);
  const double radius = std::min(spot.r * std::max(W, H), kMaxRadius);
  if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(radius)) return;
  const double c = std::max(radius, 0.75);
  // For c = 10, sigma is 1.2 and the margin m is 4 pixels.
  const double sigma = std::max(0.12 * c, 0.8);
  const double m = std::max(1.0, std::ceil(3.0 * sigma));
  const std::size_t iw = image.width, ih = image.height;

  // Plane through the ring 2c .. 2.8c.
  const auto [bx0, bx1] = pixel_span(cx - 2.8 * c - 1.0, cx + 2.8 * c + 1.0, iw);
  const auto [by0, by1] = pixel_span(cy - 2.8 * c - 1.0, cy + 2.8 * c + 1.0, ih);
  if (bx0 >= bx1 || by0 >= by1) return;
  // Running sums of a least-squares fit v = k0 + kx * dx + ky * dy. Offsets are taken from the
  // spot centre, so k0 is the estimated clean value there.
  double n = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
  std::array<double, 3> sv{}, sxv{}, syv{};
  for (std::size_t y = by0; y < by1; ++y) {
    const float* row = image.row(y);
    for (std::size_t x = bx0; x < bx1; ++x) {
      const double dx = static_cast<double>(x) + 0.5 - cx, dy = static_cast<double>(y) + 0.5 - cy;
      const double d = std::sqrt(dx * dx + dy * dy);
      // The ring starts outside the 1.9c where pixels are changed, so the healed area does not
      // feed its own reference.
      if (d < 2.0 * c || d > 2.8 * c) continue;
      n += 1, sx += dx, sy += dy, sxx += dx * dx, syy += dy * dy, sxy += dx * dy;
      for (int k = 0; k < 3; ++k) {
        const double v = row[x * 4 + k];
        sv[k] += v, sxv[k] += dx * v, syv[k] += dy * v;
      }
    }
  }
  // With too few ring pixels, for example near a corner, the spot is left as it is.
  if (n < 12) return;
  const auto det3 = [](double a, double b, double cc, double d, double e, double f, double g, double h, double i) {
    return a * (e * i - f * h) - b * (d * i - f * g) + cc * (d * h - e * g);
  };
  const double det = det3(n, sx, sy, sx, sxx, sxy, sy, sxy, syy);
  std::array<double, 3> k0{}, kx{}, ky{};
  for (int k = 0; k < 3; ++k) {
    // When the ring pixels cannot fix a slope, the plane falls back to their mean, with kx and ky
    // at 0.
    if (std::fabs(det) < 1e-9) {
      k0[k] = sv[k] / n;
      continue;
    }
    // Cramer's rule: each coefficient replaces one column of the normal matrix with the channel's
    // sums.
    k0[k] = det3(sv[k], sx, sy, sxv[k], sxx, sxy, syv[k], sxy, syy) / det;
    kx[k] = det3(n, sv[k], sy, sx, sxv[k], sxy, sy, syv[k], syy) / det;
    ky[k] = det3(n, sx, sv[k], sx, sxx, sxv[k], sy, sxy, syv[k]) / det;
  }

  // Ratio to the plane over the work box, smoothed, then divided out inside 1.9c.
  const double extent = 1.9 * c + m + 1.0;
  // The box extends past 1.9c by the margin m plus one pixel, so smoothing inside the healed disc
  // is hardly touched by the box edge. For c = 10 it reaches 24 pixels from the centre.
  const auto [wx0, wx1] = pixel_span(cx - extent, cx + extent, iw);
  const auto [wy0, wy1] = pixel_span(cy - extent, cy + extent, ih);
  if (wx0 >= wx1 || wy0 >= wy1) return;
  const std::size_t ww = wx1 - wx0, wh = wy1 - wy0;
  std::array<std::vector<double>, 3> ratio;
  for (auto& r : ratio) r.resize(ww * wh);
  // All ratios are taken before any pixel is written, because the result goes into the same image.
  for (std::size_t y = wy0; y < wy1; ++y) {
    const float* row = image.row(y);
    for (std::size_t x = wx0; x < wx1; ++x) {
      const double dx = static_cast<double>(x) + 0.5 - cx, dy = static_cast<double>(y) + 0.5 - cy;
      for (int k = 0; k < 3; ++k)
        ratio[k][(y - wy0) * ww + (x - wx0)] = static_cast<double>(row[x * 4 + k]) /
                                               std::max(k0[k] + kx[k] * dx + ky[k] * dy, 0.000001);
    }
  }
  // Smoothing leaves the broad darkening in the ratio and averages out grain, so the division does
  // not flatten the grain.
  for (auto& r : ratio) r = gaussian_smooth(r, ww, wh, sigma);
  for (std::size_t y = wy0; y < wy1; ++y) {
    float* row = image.row(y);
    for (std::size_t x = wx0; x < wx1; ++x) {
      const double dx = static_cast<double>(x) + 0.5 - cx, dy = static_cast<double>(y) + 0.5 - cy;
      const double d = std::sqrt(dx * dx + dy * dy);
      if (!(d <= 1.9 * c)) continue;
      // The weight is full up to 1.5c and falls smoothly to 0 at 1.9c, so no edge shows.
      const double t = std::clamp((d - 1.5 * c) / (0.4 * c), 0.0, 1.0);
      const double weight = (1.0 - t * t * (3.0 - 2.0 * t)) * strength;
      for (int k = 0; k < 3; ++k) {
        // The cap at 1 means pixels are never darkened, and the floor of 0.4 limits the gain to
        // 2.5 times at full weight. With q = 0.8 the factor is 1.25, or 1.125 at weight 0.5.
        const double q = std::min(1.0, std::max(0.4, ratio[k][(y - wy0) * ww + (x - wx0)]));
        const double v = static_cast<double>(row[x * 4 + k]);
        row[x * 4 + k] = static_cast<float>(v * (1.0 + (1.0 / q - 1.0) * weight));
      }
    }
  }
}

}  // namespace

std::expected<RgbaImage, Cancelled> remove_dust_spots(RgbaImage image, const std::vector<DustSpot>& spots,
                                                      double strength, const RenderContext& context) {
  const Region frame = picture_frame(context, image.width, image.height);
  // A strength that is not finite becomes 0, which makes each healing factor 1.
  const double s = std::isfinite(strength) ? strength : 0.0;
  for (const DustSpot& spot : spots) {
    if (context.cancelled()) return std::unexpected(Cancelled{});
    heal_spot(image, spot, s, frame);
  }
  // Limit to 0..1; NaN stays NaN.
  std::span<float> px(image.pixels);
  par::for_chunks(px.size(), 65536, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) {
      const float v = px[i];
      px[i] = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
    }
  });
  return image;
}

}  // namespace lq::core

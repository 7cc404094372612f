// Skin filters: skin smoothing, even skin tone, face brighten, skin tone and skin softener.
#include <array>
#include <cmath>

#include "../filter_branches.h"
#include "lq/core/blur.h"
#include "lq/core/filters/portrait_ops.h"
#include "lq/core/numeric.h"

namespace lq::core {
namespace {

using Planes3 = std::array<Floats, 3>;

// The three gamma channel planes blurred with one radius, red, green, blue in this order.
std::expected<Planes3, Cancelled> blurred_gamma_channels(const RenderContext& context, const RgbaImage& image,
                                                         double radius) {
  Planes3 out;
  for (std::size_t c = 0; c < 3; ++c) {
    const Floats g = gamma_channel_plane(image, c);
    auto b = blur_plane(context, g, image.width, image.height, radius);
    // A cancelled blur ends the loop at once, and the planes already blurred are dropped.
    if (!b) return std::unexpected(b.error());
    out[c] = std::move(*b);
  }
  return out;
}

// Splits each gamma channel into a wide blur, a middle band (fine minus wide) and a pore band
// (pixel minus fine), then adds them up again with the two bands weakened. The mask and all blurs
// are taken before any pixel is rewritten, so the result never feeds back into them.
FilterResult skin_smoothing(RgbaImage image, const ParamMap& params, const RenderContext& context,
                            const FilterFrame& frame) {
  const std::size_t w = image.width, h = image.height;
  const double rf = std::max(1.0, 1.2 * frame.S);
  // With S at 1 and a size fraction of 0.5 this is 4 + 11 = 15 pixels. The floor of 3 keeps it
  // above the fine radius on small pictures.
  const double rl = std::max(3.0, frame.S * (4.0 + 22.0 * percent_param(params, "size")));
  const Floats mask = skin_area_mask(image, params, param_value(params, "skinRange"), picture_frame(context, w, h));
  // The mask is blurred once for each radius and shared by the three channels. Each weighted_blur
  // call must get the blurred mask that belongs to its own radius.
  auto bf = blur_plane(context, mask, w, h, rf);
  if (!bf) return std::unexpected(bf.error());
  auto bl = blur_plane(context, mask, w, h, rl);
  if (!bl) return std::unexpected(bl.error());
  Planes3 fine, low;
  for (std::size_t c = 0; c < 3; ++c) {
    const Floats g = gamma_channel_plane(image, c);
    auto f = weighted_blur(context, g, mask, *bf, w, h, rf);
    if (!f) return std::unexpected(f.error());
    auto l = weighted_blur(context, g, mask, *bl, w, h, rl);
    if (!l) return std::unexpected(l.error());
    fine[c] = std::move(*f);
    low[c] = std::move(*l);
  }
  const double s = percent_param(params, "smoothing"), t = percent_param(params, "texture");
  // With s at 0 and t at 1 both factors are 1 and the bands add up to the original pixel. Full
  // smoothing still keeps 5% of the middle band, and t at 0 keeps 35% of the pores.
  const double keep_middle = 1.0 - 0.95 * s, keep_pores = 0.35 + 0.65 * t;
  gamma_pixel_rows(image, [&](std::size_t, std::size_t, std::size_t i, double* e) {
    const double m = mask[i];
    if (m <= 0.001) return;
    for (int c = 0; c < 3; ++c) {
      const double fv = fine[c][i], lv = low[c][i];
      // For a wide value of 0.5, a fine value of 0.6 and a pixel of 0.7, s = 1 and t = 0 give 0.5
      // + 0.005 + 0.035 = 0.54, which the mask then mixes in.
      e[c] = e[c] + (lv + (fv - lv) * keep_middle + (e[c] - fv) * keep_pores - e[c]) * m;
    }
  });
  return image;
}

// Works in two stages: the colour is first drawn toward the local skin average, then reddish hues
// are drawn toward a fixed skin hue. The second stage measures the result of the first, so they
// can't be swapped freely.
FilterResult even_skin(RgbaImage image, const ParamMap& params, const RenderContext& context,
                       const FilterFrame& frame) {
  const std::size_t w = image.width, h = image.height;
  const Floats mask = skin_area_mask(image, params, param_value(params, "skinRange"), picture_frame(context, w, h));
  const double r = std::max(4.0, 0.012 * frame.L);
  auto bw = blur_plane(context, mask, w, h, r);
  if (!bw) return std::unexpected(bw.error());
  Planes3 avg;
  for (std::size_t c = 0; c < 3; ++c) {
    auto a = weighted_blur(context, gamma_channel_plane(image, c), mask, *bw, w, h, r);
    if (!a) return std::unexpected(a.error());
    avg[c] = std::move(*a);
  }
  const double v = percent_param(params, "evenness"), red = percent_param(params, "redness");
  const Rgb target = hue_color(26.0);
  const double tc[3] = {target.r, target.g, target.b};
  const double tl = luma(target.r, target.g, target.b);
  gamma_pixel_rows(image, [&](std::size_t, std::size_t, std::size_t i, double* e) {
    const double m = mask[i];
    if (m <= 0.001) return;
    const double a[3] = {avg[0][i], avg[1][i], avg[2][i]};
    const double p = luma(e[0], e[1], e[2]);
    // The floor keeps the division below finite where the average is black.
    const double wl = std::max(0.0001, luma(a[0], a[1], a[2]));
    double y[3];
    // The average is rescaled by p / wl so that colour is evened without flattening light and
    // shade: an average channel of 0.4 with wl 0.5 and p 0.25 becomes 0.2.
    for (int c = 0; c < 3; ++c) y[c] = e[c] + (a[c] / wl * p - e[c]) * v * m;
    const HueSat hs = hue_sat(y[0], y[1], y[2]);
    // Full strength within 8 degrees of hue 2, fading to nothing at 22. The factor hs.sat leaves
    // greys alone, whose hue means nothing.
    const double q = (1.0 - smoothstep(8.0, 22.0, hue_distance(hs.hue, 2.0))) * hs.sat;
    const double k = red * q * m;
    if (k > 0.0) {
      const double n = luma(y[0], y[1], y[2]);
      // The goal is the pixel's own luma plus the target's colour offset, scaled by the pixel's
      // saturation. At k = 1 the pixel moves 60% of the way.
      for (int c = 0; c < 3; ++c) y[c] = y[c] + (n + (tc[c] - tl) * hs.sat * 0.9 - y[c]) * k * 0.6;
    }
    for (int c = 0; c < 3; ++c) e[c] = y[c];
  });
  return image;
}

// Needs no blur, so each pixel depends only on its own colour and its place in the picture.
FilterResult face_brighten(RgbaImage image, const ParamMap& params, const RenderContext& context) {
  const Region frame = picture_frame(context, image.width, image.height);
  const double W = static_cast<double>(frame.full_width), H = static_cast<double>(frame.full_height);
  // The exponent is 1 at zero brightness, which leaves the curve below an identity, and about 1.62
  // at a fraction of 1.
  const double o = std::pow(2.0, 0.7 * percent_param(params, "brightness"));
  const double warmth = percent_param(params, "warmth"), rad = percent_param(params, "radiance");
  const double range = param_value(params, "skinRange");
  gamma_pixel_rows(image, [&](std::size_t row, std::size_t col, std::size_t, double* e) {
    // Positions are offset by the frame's origin and measured against the full size, so a partial
    // render gets the same area mask as the whole picture.
    const double m = skin_weight(e[0], e[1], e[2], range) *
                     area_mask(static_cast<double>(frame.x + col), static_cast<double>(frame.y + row), W, H, params);
    if (m <= 0.001) return;
    const double u = luma(e[0], e[1], e[2]);
    // The curve is turned into a gain shared by all channels: u = 0.5 with exponent 1.62 rises to
    // about 0.676, a gain of 1.35. Near black the gain stays 1 to avoid dividing by zero.
    const double t = u > 0.0001 ? std::min(1.0, 1.0 - std::pow(1.0 - std::min(u, 1.0), o)) / u : 1.0;
    // The parabola peaks at u = 0.5 with 0.12 times rad and is zero at black and white.
    const double f = 4.0 * rad * u * (1.0 - u) * 0.12;
    const double p[3] = {e[0] * t + f + 0.035 * warmth, e[1] * t + f + 0.01 * warmth, e[2] * t + f - 0.03 * warmth};
    for (int c = 0; c < 3; ++c) e[c] = e[c] + (p[c] - e[c]) * m;
  });
  return image;
}

// Uses no skin mask, so the whole picture is changed.
FilterResult skin_tone(RgbaImage image, const ParamMap& params, const RenderContext& context,
                       const FilterFrame& frame) {
  auto blurred = blurred_gamma_channels(context, image, std::max(2.0, 0.006 * frame.L));
  if (!blurred) return std::unexpected(blurred.error());
  const Planes3& bc = *blurred;
  const double c = percent_param(params, "brighten"), u = percent_param(params, "fair");
  const double d = percent_param(params, "undertone"), h = percent_param(params, "glow");
  // Each sign of d has its own slopes: 1 gives 1.06, 0.965 and 1.015, while -1 gives 1.03, 1.015
  // and 0.93. At 0 all three factors are 1.
  const double tint[3] = {d >= 0.0 ? 1.0 + 0.06 * d : 1.0 - 0.03 * d, d >= 0.0 ? 1.0 - 0.035 * d : 1.0 - 0.015 * d,
                          d >= 0.0 ? 1.0 + 0.015 * d : 1.0 + 0.07 * d};
  gamma_pixel_rows(image, [&](std::size_t, std::size_t, std::size_t i, double* e) {
    const double p = luma(e[0], e[1], e[2]);
    double m = 1.0 - std::pow(1.0 - clamp01(p), 1.0 + 1.1 * c);
    // Closes up to 7% of the gap to white, so 0.5 becomes 0.535 at u = 1.
    m = clamp01(m + 0.07 * u * (1.0 - m));
    const double g = p > 0.0001 ? m / p : 1.0;
    double v[3];
    for (int k = 0; k < 3; ++k) v[k] = e[k] * g * tint[k];
    const double b = luma(v[0], v[1], v[2]);
    // The tint shifts the luma, so a second gain brings it back to m before colour is drawn toward
    // grey.
    const double k2 = b > 0.0001 ? m / b : 1.0;
    for (int k = 0; k < 3; ++k) v[k] = m + (v[k] * k2 - m) * (1.0 - 0.35 * u);
    // The glow is screened on last, over clamped values: 0.5 over a blurred 0.5 at h = 1 gives 1 -
    // 0.5 * 0.825 = 0.5875.
    if (h > 0.0)
      for (int k = 0; k < 3; ++k) v[k] = 1.0 - (1.0 - clamp01(v[k])) * (1.0 - bc[k][i] * h * 0.35);
    for (int k = 0; k < 3; ++k) e[k] = v[k];
  });
  return image;
}

FilterResult skin_softener(RgbaImage image, const ParamMap& params, const RenderContext& context,
                           const FilterFrame& frame) {
  // With L at 1000 and a size fraction of 0.5 the radius is 6 pixels.
  const double r = std::max(2.0, (0.002 + 0.008 * percent_param(params, "size")) * frame.L);
  auto blurred = blurred_gamma_channels(context, image, r);
  if (!blurred) return std::unexpected(blurred.error());
  const Planes3& bc = *blurred;
  const double a = percent_param(params, "amount"), hc = param_value(params, "hueCenter");
  gamma_pixel_rows(image, [&](std::size_t, std::size_t, std::size_t i, double* e) {
    const HueSat hs = hue_sat(e[0], e[1], e[2]);
    const double l = luma(e[0], e[1], e[2]);
    // Four gates are multiplied, so failing one is enough to leave a pixel alone: hue near hc,
    // saturation neither too low nor too high, and enough light. The factor 0.85 keeps 15% of the
    // original at full amount.
    const double weight = (1.0 - smoothstep(18.0, 40.0, hue_distance(hs.hue, hc))) * smoothstep(0.08, 0.2, hs.sat) *
                          (1.0 - smoothstep(0.75, 0.95, hs.sat)) * smoothstep(0.15, 0.35, l) * 0.85 * a;
    for (int c = 0; c < 3; ++c) e[c] = e[c] + (bc[c][i] - e[c]) * weight;
  });
  return image;
}

}  // namespace

FilterResult skin_branch(std::string_view effect_id, RgbaImage image, const ParamMap& params,
                         const RenderContext& context, const FilterFrame& frame) {
  // An empty picture returns here, before a mask or blur is asked to work on no pixels.
  if (image.pixel_count() == 0) return image;
  if (effect_id == "filter.skin-smoothing") return skin_smoothing(std::move(image), params, context, frame);
  if (effect_id == "filter.even-skin") return even_skin(std::move(image), params, context, frame);
  if (effect_id == "filter.face-brighten") return face_brighten(std::move(image), params, context);
  if (effect_id == "filter.skin-tone") return skin_tone(std::move(image), params, context, frame);
  if (effect_id == "filter.skin-softener") return skin_softener(std::move(image), params, context, frame);
  return image;
}

}  // namespace lq::core

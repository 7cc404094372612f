// Face filters: blemish removal, dark circles, and the face-part colour filters (teeth and eye
// whitening, lip colour, makeup).
#include <array>
#include <cmath>
#include <numbers>

#include "../filter_branches.h"
#include "lq/core/aimaps.h"
#include "lq/core/blur.h"
#include "lq/core/filters/face.h"
#include "lq/core/filters/portrait_ops.h"
#include "lq/core/numeric.h"
#include "lq/core/tiles.h"

namespace lq::core {
namespace {

using Planes3 = std::array<Floats, 3>;

// Index of the cheeks and of the blemish guard (eyes, brows, lips, nostrils) among the face parts.
constexpr std::size_t kCheeksPart = 7;
constexpr std::size_t kGuardPart = 9;

// An index past the stored parts yields an empty span instead of an invalid read, so callers must
// be ready for an empty plane.
std::span<const float> face_part(const AiMaps& maps, std::size_t index) {
  return index < maps.face_parts.size() ? std::span<const float>(maps.face_parts[index]) : std::span<const float>();
}

// ---- blemish removal ----------------------------------------------------------------------------

FilterResult blemish_removal(RgbaImage image, const ParamMap& params, const RenderContext& context,
                             const FilterFrame& frame) {
  const std::size_t w = image.width, h = image.height, n = image.pixel_count();
  // The spot radius is the scale for the whole filter: the closing, the growth of the mask and the
  // healing blur all derive from it.
  const std::size_t c = blemish_spot_radius(context.ai_maps, frame, percent_param(params, "size"));
  const double cd = static_cast<double>(c);
  Floats luma_p(n), neg_red(n);
  {
    const GammaTables& t = gamma_tables();
    par::for_chunks(n, 16384, [&](std::size_t b, std::size_t e) {
      for (std::size_t i = b; i < e; ++i) {
        const float* p = image.pixels.data() + i * 4;
        const double r = to_gamma(t, p[0]), g = to_gamma(t, p[1]), bl = to_gamma(t, p[2]);
        luma_p[i] = static_cast<float>(luma(r, g, bl));
        // Redness is stored negated, so a spot redder than its surroundings becomes a dip, just as
        // a dark spot is a dip in luma, and the same closing can measure both. Red 0.8 with green
        // 0.5 and blue 0.4 gives -0.35.
        neg_red[i] = -static_cast<float>(r - (g + bl) / 2.0);
      }
    });
  }
  const Floats dl = line_closing_depth(luma_p, w, h, c);
  const Floats dr = line_closing_depth(neg_red, w, h, c);
  // Higher sensitivity lowers the depth at which a spot begins to count: from 0.06 at 0 down to
  // 0.02 at 1. The mask below rises from 0 at v to 1 at twice v.
  const double v = (1.0 - percent_param(params, "sensitivity")) * 0.04 + 0.02;
  // The guard stays empty without face points, and the mask step then reads it as 0, so healing is
  // not held back anywhere.
  Floats guard;
  if (context.ai_maps && context.ai_maps->face_points)
    guard = ai_plane_at_pixels(context, *context.ai_maps, face_part(*context.ai_maps, kGuardPart), w, h);
  Floats spot(n);
  // The deeper of the two dips decides, with redness counted at 0.6. With v = 0.04, a luma depth
  // of 0.06 lies midway on the ramp and gives 0.5.
  par::for_chunks(n, 65536, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i)
      spot[i] = static_cast<float>(smoothstep(v, 2.0 * v, std::max<double>(dl[i], 0.6 * static_cast<double>(dr[i]))));
  });
  auto bs = blur_plane(context, spot, w, h, std::max(1.0, 0.5 * cd));
  if (!bs) return std::unexpected(bs.error());
  Floats grown(n), heal(n);
  par::for_chunks(n, 65536, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) {
      const float g = guard.empty() ? 0.0f : guard[i];
      // The blurred mask is amplified and capped to reach a little past the spot's edge, while the
      // maximum keeps the core at full strength. Where the spot is 0 and its blur 0.2, the result
      // is 0.5 before the guard, and a guard of 1 cancels it.
      grown[i] = (1.0f - g) * std::max(spot[i], std::min(1.0f, 2.5f * (*bs)[i]));
      // Healing averages colours by this weight, so fully marked pixels add nothing to the colour
      // that replaces them.
      heal[i] = 1.0f - grown[i];
    }
  });
  const double rh = std::max(2.0, 1.5 * cd);
  // One blur of the weights serves all three channels. It must use the same radius rh as the
  // weighted blurs it is handed to.
  auto bn = blur_plane(context, heal, w, h, rh);
  if (!bn) return std::unexpected(bn.error());
  Planes3 healed;
  // All three healed planes are built before any pixel is written; the image is changed in place
  // afterwards, so a channel read later would already contain healed values.
  for (std::size_t ch = 0; ch < 3; ++ch) {
    auto hc = weighted_blur(context, gamma_channel_plane(image, ch), heal, *bn, w, h, rh);
    if (!hc) return std::unexpected(hc.error());
    healed[ch] = std::move(*hc);
  }
  const double a = percent_param(params, "amount");
  gamma_pixel_rows(image, [&](std::size_t, std::size_t, std::size_t i, double* e) {
    // The blend combines mask and amount. Where it is 0 the pixel's values are left as they are.
    const double o = grown[i] * a;
    if (o > 0.0)
      for (int ch = 0; ch < 3; ++ch) e[ch] = e[ch] + (healed[ch][i] - e[ch]) * o;
  });
  return image;
}

// ---- dark circles -------------------------------------------------------------------------------

struct CheekReference {
  double xc = 0.5;
  // Both sides are filled whenever a reference exists, because a side without enough weight
  // borrows the colour of the other.
  std::array<double, 3> left{}, right{};
};

// Weighted sums of the unblurred gamma colour over the cheeks plane, left side then right side:
// red, green, blue, weight.
std::vector<double> cheek_sums(const RenderContext& context, const AiMaps& maps, const Planes3& gamma,
                               std::size_t width, std::size_t height, double xc) {
  // Slots 0 to 3 belong to the left side and 4 to 7 to the right. All zeros, as returned for an
  // empty cheeks plane, make cheek_reference report no reference.
  std::vector<double> sums(8, 0.0);
  const std::span<const float> cheeks = face_part(maps, kCheeksPart);
  if (cheeks.empty()) return sums;
  const Region frame = picture_frame(context, width, height);
  for (std::size_t row = 0; row < height; ++row) {
    for (std::size_t col = 0; col < width; ++col) {
      // The position is mapped to the source picture first, since the face part and the centre xc
      // are both expressed in its coordinates.
      const auto [u, v] = ai_source_position(context, frame, static_cast<double>(frame.x + col),
                                             static_cast<double>(frame.y + row));
      const double wt = sample_ai_plane(maps, cheeks, u, v);
      // The negated test skips faint weights and NaN alike, which would otherwise spoil the whole
      // sum.
      if (!(wt > 0.05)) continue;
      const std::size_t i = row * width + col;
      double* side = sums.data() + (u < xc ? 0 : 4);
      side[0] += wt * gamma[0][i];
      side[1] += wt * gamma[1][i];
      side[2] += wt * gamma[2][i];
      side[3] += wt;
    }
  }
  return sums;
}

std::optional<CheekReference> cheek_reference(const RenderContext& context, const AiMaps& maps,
                                              const std::array<double, 4>& box, const Planes3& gamma, std::size_t width,
                                              std::size_t height) {
  CheekReference ref;
  ref.xc = (box[0] + box[2]) / 2.0;
  const std::vector<double> sums = cached_statistic(context.tile_cache, 8, [&] {
    return cheek_sums(context, maps, gamma, width, height, ref.xc);
  });
  // A side counts only when its total weight exceeds 1. This ignores a cheek covered by a few
  // faint pixels and also keeps the division in the mean away from 0.
  const bool has_left = sums[3] > 1.0, has_right = sums[7] > 1.0;
  if (!has_left && !has_right) return std::nullopt;
  const auto mean = [&](std::size_t at) {
    return std::array<double, 3>{sums[at] / sums[at + 3], sums[at + 1] / sums[at + 3], sums[at + 2] / sums[at + 3]};
  };
  ref.left = has_left ? mean(0) : mean(4);
  ref.right = has_right ? mean(4) : mean(0);
  return ref;
}

FilterResult dark_circles(RgbaImage image, const ParamMap& params, const RenderContext& context,
                          const FilterFrame& frame) {
  const std::size_t w = image.width, h = image.height, n = image.pixel_count();
  const std::optional<std::array<double, 4>> box = face_oval_box(context.ai_maps);
  const double c = dark_circles_radius(context.ai_maps, frame);
  Planes3 gamma, fine, wide;
  for (std::size_t ch = 0; ch < 3; ++ch) {
    gamma[ch] = gamma_channel_plane(image, ch);
    auto f = blur_plane(context, gamma[ch], w, h, c);
    if (!f) return std::unexpected(f.error());
    auto v = blur_plane(context, gamma[ch], w, h, 3.0 * c);
    if (!v) return std::unexpected(v.error());
    fine[ch] = std::move(*f);
    wide[ch] = std::move(*v);
  }
  // The luma of the small blur serves as the local tone. Measuring the lift against it, not
  // against the single pixel, leaves skin texture in place.
  Floats u(n);
  par::for_chunks(n, 65536, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) u[i] = static_cast<float>(luma(fine[0][i], fine[1][i], fine[2][i]));
  });
  std::optional<CheekReference> cheeks;
  // Even with a box the reference can stay unset, when neither cheek has enough weight; the
  // fallback below then takes over.
  if (box) cheeks = cheek_reference(context, *context.ai_maps, *box, gamma, w, h);
  Floats lightest;
  if (!cheeks) {
    const std::size_t p = std::max<std::size_t>(1, to_size(round_half_away(3.0 * c)));
    // A horizontal pass followed by a vertical one gives the maximum over a square window. With c
    // = 2 the reach p is 6. The blur afterwards softens the blocky edges of that maximum.
    const Floats across = directional_max(u, w, h, p, 1, 0);
    auto mx = blur_plane(context, directional_max(across, w, h, p, 0, 1), w, h, c);
    if (!mx) return std::unexpected(mx.error());
    lightest = std::move(*mx);
  }
  const double amount = percent_param(params, "amount"), colour = percent_param(params, "color");
  const double xscale = std::max(frame.W - 1.0, 1.0);
  gamma_pixel_rows(image, [&](std::size_t, std::size_t col, std::size_t i, double* e) {
    const double uu = u[i];
    std::array<double, 3> ref;
    double lift;
    if (cheeks) {
      // The column is offset by the frame's origin and divided by the full width minus one, so a
      // tile picks the same side as a render of the whole picture.
      ref = cheeks->xc > (frame.X0 + static_cast<double>(col)) / xscale ? cheeks->left : cheeks->right;
      // The target is 96 percent of the cheek's luma. The lift is never negative and stops at
      // 0.25: a cheek at 0.7 over a tone of 0.5 gives 0.172.
      lift = std::min(std::max(0.96 * luma(ref[0], ref[1], ref[2]) - uu, 0.0), 0.25);
    } else {
      ref = {wide[0][i], wide[1][i], wide[2][i]};
      // The cap tied to the pixel's own tone keeps dark areas beside bright skin from being raised
      // too far. With uu = 0.1 and a lightest value of 0.8 the level is 0.18 and the lift about
      // 0.071.
      const double level = std::min<double>(lightest[i], 1.6 * uu + 0.02);
      lift = std::min(std::max(0.95 * level - uu, 0.0), 0.25);
    }
    const double k = std::max(luma(ref[0], ref[1], ref[2]), 0.0001);
    // This factor scales the reference colour to the lifted brightness; the floor on k avoids
    // dividing by 0 for a black reference.
    const double d = (uu + lift) / k;
    // The blurred colour offset is exchanged for that of the reference. With amount and colour at
    // 1 the pixel becomes e - fine + ref * d (for k above its floor), so its difference from the
    // blur, the fine texture, survives.
    for (int ch = 0; ch < 3; ++ch) e[ch] = e[ch] + amount * (lift + colour * ((ref[ch] - k) * d - (fine[ch][i] - uu)));
  });
  return image;
}

// ---- face-part colour filters -------------------------------------------------------------------

FilterResult teeth_whitening(RgbaImage image, const ParamMap& params) {
  const double w = percent_param(params, "whiten"), b = percent_param(params, "brighten");
  gamma_pixel_rows(image, [&](std::size_t, std::size_t, std::size_t, double* e) {
    const HueSat hs = hue_sat(e[0], e[1], e[2]);
    // Full weight applies within 25 degrees of hue 50 and none beyond 45 degrees. Strongly
    // saturated colours are faded out too, so vivid yellows and oranges keep their colour.
    const double yellow = (1.0 - smoothstep(25.0, 45.0, hue_distance(hs.hue, 50.0))) *
                          (1.0 - smoothstep(0.55, 0.85, hs.sat));
    const double l = luma(e[0], e[1], e[2]);
    const double k = 1.0 - 0.85 * w * yellow;
    // The lift shrinks toward white and is withheld from dark pixels. For b = 1 a luma of 0.6
    // rises by 0.18 * 0.4 to 0.672.
    const double u = clamp01(l + 0.18 * b * (1.0 - l) * smoothstep(0.15, 0.5, l));
    for (int c = 0; c < 3; ++c) e[c] = clamp01(u + (e[c] - l) * k);
  });
  return image;
}

FilterResult eye_whitening(RgbaImage image, const ParamMap& params) {
  const double w = percent_param(params, "whiten"), b = percent_param(params, "brighten");
  gamma_pixel_rows(image, [&](std::size_t, std::size_t, std::size_t, double* e) {
    const HueSat hs = hue_sat(e[0], e[1], e[2]);
    const double redness = 1.0 - smoothstep(35.0, 70.0, hue_distance(hs.hue, 25.0));
    const double l = luma(e[0], e[1], e[2]);
    // The saturation ramp leaves near-grey pixels alone, where hue carries little meaning. At full
    // effect 10 percent of the colour offset remains.
    const double k = 1.0 - 0.9 * w * redness * smoothstep(0.03, 0.15, hs.sat);
    const double u = clamp01(l + 0.2 * b * (1.0 - l) * smoothstep(0.2, 0.55, l));
    for (int c = 0; c < 3; ++c) e[c] = clamp01(u + (e[c] - l) * k);
  });
  return image;
}

FilterResult lip_color(RgbaImage image, const ParamMap& params) {
  const double angle = 30.0 * percent_param(params, "hue") * std::numbers::pi / 180.0;
  const double co = std::cos(angle), si = std::sin(angle);
  const double sf = 1.0 + percent_param(params, "saturation"), br = percent_param(params, "brightness");
  gamma_pixel_rows(image, [&](std::size_t, std::size_t, std::size_t, double* e) {
    const double r = e[0], g = e[1], b = e[2];
    // Luma and two chroma axes are separated with the YIQ weights, so hue and saturation can
    // change without touching y.
    const double y = 0.299 * r + 0.587 * g + 0.114 * b;
    const double i = 0.596 * r - 0.274 * g - 0.322 * b;
    const double q = 0.211 * r - 0.523 * g + 0.312 * b;
    // Rotating the chroma pair shifts the hue by up to 30 degrees for a parameter of 1, and sf
    // scales its length, which is the saturation.
    const double d = (i * co - q * si) * sf, n = (i * si + q * co) * sf;
    // Brightening uses up to a fifth of the headroom and darkening takes up to a fifth of the
    // value, so neither overshoots: 0.5 becomes 0.6 or 0.4 at the extremes.
    const double y2 = br > 0.0 ? clamp01(y + 0.2 * br * (1.0 - y)) : clamp01(y + 0.2 * br * y);
    e[0] = clamp01(y2 + 0.956 * d + 0.621 * n);
    e[1] = clamp01(y2 - 0.272 * d - 0.647 * n);
    e[2] = clamp01(y2 - 1.106 * d + 1.703 * n);
  });
  return image;
}

FilterResult makeup(RgbaImage image, const ParamMap& params) {
  const Rgb col = hue_color(param_value(params, "color"));
  const double cc[3] = {col.r, col.g, col.b};
  const double cl = luma(col.r, col.g, col.b);
  const double a = percent_param(params, "amount"), sat = percent_param(params, "saturation");
  const double dk = 1.0 - 0.6 * percent_param(params, "depth");
  gamma_pixel_rows(image, [&](std::size_t, std::size_t, std::size_t, double* e) {
    const double t = luma(e[0], e[1], e[2]);
    for (int c = 0; c < 3; ++c) {
      // The target keeps the pixel's luma and adds the colour's offset from its own luma, so light
      // and shade stay visible. The tint is full on black and falls to 0.35 on white.
      const double u = t + (cc[c] - cl) * sat * (0.35 + 0.65 * (1.0 - t));
      e[c] = clamp01(e[c] + (u * dk - e[c]) * a);
    }
  });
  return image;
}

}  // namespace

std::size_t blemish_spot_radius(const AiMaps* maps, const FilterFrame& frame, double size) {
  // The frame gives a first estimate and a face box wider than 8 replaces it. With size 0.5, L =
  // 3000 gives 12, whereas a face 600 wide gives 15.
  double c = round_half_away(frame.L * (0.006 * size + 0.001));
  if (const auto box = face_oval_box(maps)) {
    const double fw = ((*box)[2] - (*box)[0]) * frame.W;
    if (fw > 8.0) c = round_half_away(fw * (0.03 * size + 0.01));
  }
  return std::max<std::size_t>(1, to_size(c));
}

double dark_circles_radius(const AiMaps* maps, const FilterFrame& frame) {
  const auto box = face_oval_box(maps);
  // Five face widths stand in for the frame length when a face is known, so the radius follows the
  // face. A box 0.2 wide in a frame of 4000 gives a span of 4000 and a radius of 24.
  const double span = box ? frame.W * ((*box)[2] - (*box)[0]) * 5.0 : frame.L;
  return std::max(2.0, 0.006 * span);
}

FilterResult face_branch(std::string_view effect_id, RgbaImage image, const ParamMap& params,
                         const RenderContext& context, const FilterFrame& frame) {
  // Empty images leave here, so the filters never build or blur planes of size 0. An unknown id
  // returns the image unchanged at the end.
  if (image.pixel_count() == 0) return image;
  if (effect_id == "filter.blemish-removal") return blemish_removal(std::move(image), params, context, frame);
  if (effect_id == "filter.dark-circles") return dark_circles(std::move(image), params, context, frame);
  if (effect_id == "filter.teeth-whitening") return teeth_whitening(std::move(image), params);
  if (effect_id == "filter.eye-whitening") return eye_whitening(std::move(image), params);
  if (effect_id == "filter.lip-color") return lip_color(std::move(image), params);
  if (effect_id == "filter.makeup") return makeup(std::move(image), params);
  return image;
}

}  // namespace lq::core

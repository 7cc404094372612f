// Detail extraction: the gamma luma is compared with edge-guarded blurred bases of itself and
// the detail found is added back with soft limits, applied as one luma ratio and followed by a
// saturation step. Bring-out-details works on fine and medium (and micro) detail with a gate
// for smooth areas; the detail extractor's gain follows the local standard deviation.
#include <cmath>

#include "../filter_branches.h"
#include "lq/core/blur.h"
#include "lq/core/filters/guided.h"
#include "luma_ratio.h"

namespace lq::core {
namespace {

// The closing contrast step the detail kernels share.
double contrast_curve(double z, double t) { return clamp01(z + 0.45 * t * (z - 0.5) * z * (1.0 - z) * 4.0); }

// ---- bring out details ----------------------------------------------------------------------

struct BringOutDetails {
  double micro, gate, protect_highlights, protect_shadows, gain, contrast, saturation;
};

struct BringOutPlanes {
  // An empty plane doubles as the off switch: the row loop tests emptiness once and then skips
  // that term, so a plane that is filled must cover the whole image.
  Floats fine, medium, micro, smooth;  // micro and smooth stay empty when their parameter is 0
};

void bring_out_details_rows(RgbaImage& image, const Floats& luma_gamma, const BringOutPlanes& pl,
                            const BringOutDetails& v) {
  const std::size_t width = image.width;
  const bool micro = !pl.micro.empty(), smooth = !pl.smooth.empty();
  for_each_row(image, [&](std::size_t row, std::span<float> px) {
    const std::size_t i0 = row * width;
    gamma_row(px, [&](std::size_t c, double r, double g, double b) {
      const std::size_t i = i0 + c;
      const double y = luma_gamma[i], w = pl.fine[i], x = pl.medium[i];
      // The tanh terms pass small differences almost unchanged and level off for large ones. A
      // fine difference of 0.04 gives about 0.037, while 0.5 gives about 0.08, so strong edges
      // cannot produce runaway detail. The medium term levels off at 0.8 * 0.12 = 0.096.
      double d = 0.08 * std::tanh((y - w) / 0.08) + 0.8 * 0.12 * std::tanh((w - x) / 0.12);
      if (micro) d = d + v.micro * 0.05 * std::tanh((y - static_cast<double>(pl.micro[i])) / 0.05);
      // The gate removes detail where the neighbourhood has little texture. With a gate of 0.012
      // the weight is 0 up to 0.006, a half at 0.015 and 1 from 0.024 on.
      if (smooth) d = d * smoothstep(0.5 * v.gate, 2.0 * v.gate, pl.smooth[i]);
      double gain = d * v.gain;
      if (gain > 0.0 && v.protect_highlights > 0.0) {
        // The headroom above y sets the limit q, and the floor of 0.001 keeps the division valid
        // at white. For y = 0.9 and a gain of 0.12, q is 0.06 and full protection reduces the gain
        // to about 0.058; partial protection blends between the two.
        const double q = std::max(0.001, 0.6 * (1.0 - y));
        gain = gain + v.protect_highlights * (q * std::tanh(gain / q) - gain);
      } else if (gain < 0.0 && v.protect_shadows > 0.0) {
        // This mirrors the highlight case, with the distance to black as the room. The signs are
        // turned around so that the limited gain stays negative.
        const double q = std::max(0.001, 0.6 * y);
        gain = gain + v.protect_shadows * (-q * std::tanh(-gain / q) - gain);
      }
      // The sum is clamped first because the curve relies on z being in 0 to 1, where its
      // correction vanishes at 0, 0.5 and 1. With a contrast of 1, 0.75 becomes about 0.834.
      const double z = contrast_curve(clamp01(y + gain), v.contrast);
      return saturate_about_luma(apply_luma_ratio(r, g, b, y, z), v.saturation);
    });
  });
}

// Choice 0 shrinks the radii, choice 2 widens them, and any other value falls back to the neutral
// 1.0.
double size_factor(double size) {
  const double c = choice_value(size);
  return c == 0.0 ? 0.6 : (c == 2.0 ? 1.8 : 1.0);
}

// A blurred base of the luma, moved toward the guided filter of the luma by the halo guard.
std::expected<Floats, Cancelled> guarded_base(const Floats& luma_gamma, std::size_t w, std::size_t h, double r,
                                              double halo_guard, const RenderContext& context) {
  auto base = blur_plane(context, luma_gamma, w, h, r);
  if (!base) return std::unexpected(Cancelled{});
  return guard_mean(luma_gamma, std::move(*base), w, h, r, halo_guard, context);
}

FilterResult bring_out_details(RgbaImage image, const ParamMap& p, const RenderContext& context, const FilterFrame& f) {
  const std::size_t w = image.width, h = image.height;
  const double v = f.S * size_factor(param_value(p, "size"));
  const double halo = percent_param(p, "haloGuard");
  const double protect_smooth = percent_param(p, "protectSmooth");
  // The order must match the fields of BringOutDetails, since the values are given by position.
  // Saturation is stored as a factor, so a parameter of 0 gives 1.
  const BringOutDetails values{1.5 * percent_param(p, "micro"),       0.012 * protect_smooth,
                               percent_param(p, "protectHighlights"), percent_param(p, "protectShadows"),
                               2.2 * percent_param(p, "detail"),      percent_param(p, "contrast"),
                               1.0 + percent_param(p, "saturation")};
  const Floats luma_gamma = luma_plane(image);
  BringOutPlanes planes;
  // Keep the order of the blurs from here on, because large blurs are replayed by call order in a
  // tiled render. With f.S = 1 and size choice 2, v is 1.8 and the fine and medium radii are 3.6
  // and 16.2.
  auto fine = guarded_base(luma_gamma, w, h, std::max(1.0, 2.0 * v), halo, context);
  if (!fine) return std::unexpected(Cancelled{});
  planes.fine = std::move(*fine);
  auto medium = guarded_base(luma_gamma, w, h, std::max(2.0, 9.0 * v), halo, context);
  if (!medium) return std::unexpected(Cancelled{});
  planes.medium = std::move(*medium);
  if (values.micro > 0.0) {
    // The micro radius uses f.S without the size factor, so the size choice leaves this finest
    // scale alone.
    auto micro = blur_plane(context, luma_gamma, w, h, std::max(0.6, 0.8 * f.S));
    if (!micro) return std::unexpected(Cancelled{});
    planes.micro = std::move(*micro);
  }
  if (protect_smooth > 0.0) {
    // The gap between the fine and the medium base measures texture: it is near 0 in even areas.
    // Both bases must therefore be ready before this step.
    Floats diff(luma_gamma.size());
    par::for_chunks(diff.size(), 65536, [&](std::size_t b, std::size_t e) {
      for (std::size_t i = b; i < e; ++i)
        diff[i] = static_cast<float>(
            std::fabs(static_cast<double>(planes.fine[i]) - static_cast<double>(planes.medium[i])));
    });
    // Blurring the gap makes the gate follow the texture around a pixel instead of switching at
    // single pixels where the two bases happen to cross.
    auto smooth = blur_plane(context, diff, w, h, std::max(2.0, 6.0 * v));
    if (!smooth) return std::unexpected(Cancelled{});
    planes.smooth = std::move(*smooth);
  }
  bring_out_details_rows(image, luma_gamma, planes, values);
  return image;
}

// ---- detail extractor -----------------------------------------------------------------------

struct DetailExtractor {
  double amount, contrast, saturation, shadows, highlights;
};

struct ExtractorPlanes {
  // The planes are held by reference, so the owners in detail_extractor must outlive the row pass.
  const Floats& luma;
  const Floats& squares;  // blurred Y²
  const Floats& base;     // guarded base U
  const Floats& broad;    // broad base Bb
};

// The local standard deviation against the guarded base.
double local_deviation(const ExtractorPlanes& pl, std::size_t i) {
  const double u = pl.base[i];
  // This is the mean of the squares minus the square of the mean. Because u may have been moved by
  // the halo guard, the difference can fall below 0, so it is cut off before the root. Squares of
  // 0.2525 with u = 0.5 give 0.05.
  return std::sqrt(std::max(0.0, static_cast<double>(pl.squares[i]) - u * u));
}

void detail_extractor_balanced_rows(RgbaImage& image, const ExtractorPlanes& pl, const DetailExtractor& v) {
  const std::size_t width = image.width;
  const double b = v.amount;
  for_each_row(image, [&](std::size_t row, std::span<float> px) {
    const std::size_t i0 = row * width;
    gamma_row(px, [&](std::size_t c, double r, double g, double bl) {
      const std::size_t i = i0 + c;
      const double y = pl.luma[i], u = pl.base[i], broad = pl.broad[i];
      // The gain is largest in flat areas and drops steeply with texture: 10.12 at a deviation of
      // 0, half that at 0.0557 and about 0.5 at twice that deviation.
      const double e = 10.12 / (1.0 + std::pow(local_deviation(pl, i) / 0.0557, 4.26));
      // The tanh keeps the added detail within 0.1452 * b, while the last term pulls the base
      // toward 0.4987 and so evens out large tonal differences. For b = 1 and u = 0.8 it subtracts
      // about 0.175.
      double z = clamp01(y + b * 0.1452 * std::tanh((y - u) * e / 0.1452) - 0.58 * b * (u - 0.4987));
      // The broad base picks the dark regions, so texture inside them does not change the weight.
      // The factor (1 - z) * z * 2 peaks at 0.5 and is 0 at black and white, which keeps both ends
      // fixed.
      z = clamp01(z + 0.205 * v.shadows * (1.0 - smoothstep(0.0, 0.45, broad)) * (1.0 - z) * z * 2.0);
      z = clamp01(z - 0.929 * v.highlights * smoothstep(0.55, 1.0, broad) * (1.0 - z) * z * 2.0);
      z = contrast_curve(z, v.contrast);
      return saturate_about_luma(apply_luma_ratio(r, g, bl, y, z), v.saturation);
    });
  });
}

void detail_extractor_keep_rows(RgbaImage& image, const ExtractorPlanes& pl, const DetailExtractor& v) {
  const std::size_t width = image.width;
  const double b = v.amount;
  for_each_row(image, [&](std::size_t row, std::span<float> px) {
    const std::size_t i0 = row * width;
    gamma_row(px, [&](std::size_t c, double r, double g, double bl) {
      const std::size_t i = i0 + c;
      const double y = pl.luma[i], u = pl.base[i], broad = pl.broad[i];
      // The gain falls gently here, from 2.5 at a deviation of 0 to 1 at 0.06; the added 0.04 also
      // prevents a division by zero.
      const double e = 0.1 / (local_deviation(pl, i) + 0.04);
      // Detail is applied in full at mid grey and fades to 0.3 of its strength at black and white.
      const double t = 1.0 - 0.7 * (2.0 * y - 1.0) * (2.0 * y - 1.0);
      double z = clamp01(y + b * 0.3 * std::tanh((y - u) * e / 0.3) * t);
      // Contrast comes before the shadow and highlight steps in this look, whereas the balanced
      // look applies it after them. Swapping the order changes the result.
      z = contrast_curve(z, v.contrast);
      if (v.shadows > 0.0)
        z = clamp01(z + 0.4 * v.shadows * (1.0 - z) * (1.0 - smoothstep(0.0, 0.45, broad)) * z * 2.0);
      if (v.highlights > 0.0) z = clamp01(z - 0.4 * v.highlights * z * smoothstep(0.55, 1.0, broad) * (1.0 - z) * 2.0);
      return saturate_about_luma(apply_luma_ratio(r, g, bl, y, z), v.saturation);
    });
  });
}

// "Keep contrast" only when the look is given and at least 0.5; otherwise "Balanced".
bool keep_contrast_look(const ParamMap& p) {
  const auto it = p.find("look");
  return it != p.end() && it->second >= 0.5;
}

double extractor_radius_factor(bool keep, double radius) {
  const double c = choice_value(radius);
  if (keep) return c == 0.0 ? 0.006 : (c == 2.0 ? 0.035 : 0.015);
  return c == 0.0 ? 0.005 : (c == 2.0 ? 0.029 : 0.0125);
}

FilterResult detail_extractor(RgbaImage image, const ParamMap& p, const RenderContext& context, const FilterFrame& f) {
  const std::size_t w = image.width, h = image.height;
  const bool keep = keep_contrast_look(p);
  // The radius scales with f.L. For f.L = 2000 and the middle choice it is 30 with the look kept
  // and 25 for the balanced one.
  const double r = std::max(2.0, extractor_radius_factor(keep, param_value(p, "radius")) * f.L);
  const double extract = percent_param(p, "extract");
  const DetailExtractor values{keep ? 1.6 * extract : extract, percent_param(p, "contrast"),
                               1.0 + percent_param(p, "saturation"), percent_param(p, "shadows"),
                               percent_param(p, "highlights")};
  const Floats luma_gamma = luma_plane(image);
  Floats squares;
  {
    // The unblurred squares live only in this block, so their buffer is released before the next
    // blurs need memory.
    Floats sq(luma_gamma.size());
    par::for_chunks(sq.size(), 65536, [&](std::size_t b, std::size_t e) {
      for (std::size_t i = b; i < e; ++i) sq[i] = luma_gamma[i] * luma_gamma[i];
    });
    auto blurred = blur_plane(context, sq, w, h, r);
    if (!blurred) return std::unexpected(Cancelled{});
    squares = std::move(*blurred);
  }
  // The base uses the same radius as the blurred squares; local_deviation needs both averages to
  // cover the same neighbourhood.
  auto base = guarded_base(luma_gamma, w, h, r, percent_param(p, "haloGuard"), context);
  if (!base) return std::unexpected(Cancelled{});
  auto broad = blur_plane(context, luma_gamma, w, h, std::max(4.0, 0.05 * f.L));
  if (!broad) return std::unexpected(Cancelled{});
  const ExtractorPlanes planes{luma_gamma, squares, *base, *broad};
  if (keep) detail_extractor_keep_rows(image, planes, values);
  else detail_extractor_balanced_rows(image, planes, values);
  return image;
}

}  // namespace

// Every id other than the extractor's ends up in bring_out_details, so a new filter needs its own
// test before that return.
FilterResult detail_branch(std::string_view effect_id, RgbaImage image, const ParamMap& params,
                           const RenderContext& context, const FilterFrame& frame) {
  if (effect_id == "filter.detail-extractor") return detail_extractor(std::move(image), params, context, frame);
  return bring_out_details(std::move(image), params, context, frame);
}

}  // namespace lq::core

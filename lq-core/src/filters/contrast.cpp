// Pro contrast and tonal contrast: the gamma luma is corrected against values of the whole
// picture (pro contrast) or pushed away from a blurred base with separate amounts by tone
// (tonal contrast); the new luma is applied as one ratio and followed by a saturation step.
#include "lq/core/filters/contrast.h"

#include <cmath>
#include <vector>

#include "../filter_branches.h"
#include "lq/core/blur.h"
#include "lq/core/tiles.h"
#include "luma_ratio.h"

namespace lq::core {
namespace {

// Leading histogram entries that are not bins: the three channel sums, then the pixel count they
// are divided by.
constexpr std::size_t kHistogramSums = 4;

struct ProContrast {
  ProContrastLevels levels;
  double A, N, s;
};

// Applies the cast gains, stretches the luma between the two levels, then adds local contrast
// against the blurred base. The base is indexed by pixel, so it must have the image's dimensions.
void pro_contrast_rows(RgbaImage& image, const Floats& base, const ProContrast& pc) {
  const std::size_t width = image.width;
  const ProContrastLevels& lv = pc.levels;
  const double A = pc.A, N = pc.N;
  const double power = 1.0 / (1.0 + 0.2 * A);
  for_each_row(image, [&](std::size_t row, std::span<float> px) {
    const std::size_t i0 = row * width;
    gamma_row(px, [&](std::size_t x, double r, double g, double b) {
      const Rgb c{r * lv.gain.r, g * lv.gain.g, b * lv.gain.b};
      const double l = luma(c.r, c.g, c.b);
      const double v = clamp01((l - lv.lo) / (lv.hi - lv.lo));
      // Mixes the stretched luma in by A: with levels 0.1 and 0.9, a luma of 0.3 stretches to
      // 0.25, and A = 0.5 gives 0.275. The limit to 0..1 also keeps pow below from a negative
      // base.
      const double d = clamp01(l + (v - l) * A);
      const double e = 1.0 - d;
      // Both terms brighten; the second acts mainly on darker tones and vanishes at 0 and 1.
      double u = std::pow(d, power) + 0.3 * A * d * (e * e * e);
      // Damps the local contrast near the ends: w is 1 at u = 0.5 and 0.4 at 0 or 1.
      const double w = 1.0 - 0.6 * (2.0 * u - 1.0) * (2.0 * u - 1.0);
      u = clamp01(u + 1.3 * N * 0.2 * std::tanh((l - static_cast<double>(base[i0 + x])) / 0.2) * w);
      return saturate_about_luma(apply_luma_ratio(c.r, c.g, c.b, l, u), pc.s);
    });
  });
}

struct TonalContrast {
  double sh, mi, hl, s;
};

void tonal_contrast_rows(RgbaImage& image, const Floats& luma_gamma, const Floats& base, const TonalContrast& tc) {
  const std::size_t width = image.width;
  for_each_row(image, [&](std::size_t row, std::span<float> px) {
    const std::size_t i0 = row * width;
    gamma_row(px, [&](std::size_t x, double r, double g, double b) {
      const double y = luma_gamma[i0 + x];
      const double ws = 1.0 - smoothstep(0.15, 0.5, y);
      const double wh = smoothstep(0.5, 0.85, y);
      const double wm = std::max(0.0, 1.0 - ws - wh);
      const double gain = 1.6 * (tc.sh * ws + tc.mi * wm + tc.hl * wh);
      // The tanh leaves small differences nearly proportional and bounds large ones, so strong
      // edges do not run away: a gain of 1.6 moves the luma by less than 0.24.
      const double moved = clamp01(y + gain * 0.15 * std::tanh((y - static_cast<double>(base[i0 + x])) / 0.15));
      return saturate_about_luma(apply_luma_ratio(r, g, b, y, moved), tc.s);
    });
  });
}

// The histogram and the luma plane are taken before pro_contrast_rows overwrites the pixels, so
// both describe the picture as it came in.
FilterResult pro_contrast(RgbaImage image, const ParamMap& p, const RenderContext& context, const FilterFrame& f) {
  ProContrast pc;
  pc.A = percent_param(p, "correctContrast");
  pc.N = percent_param(p, "dynamicContrast");
  pc.s = 1.0 + 0.15 * pc.N;
  const std::vector<double> histogram = cached_histogram(context.tile_cache, image.pixels);
  pc.levels = pro_contrast_levels(histogram, percent_param(p, "correctCast"));
  const Floats luma_gamma = luma_plane(image);
  auto base = blur_plane(context, luma_gamma, image.width, image.height, std::max(3.0, 0.02 * f.L));
  if (!base) return std::unexpected(Cancelled{});
  pro_contrast_rows(image, *base, pc);
  return image;
}

// Blur radius as a share of the long side: with L = 4000 the choices 2, 1 and anything else give
// 120, 48 and 16.
double tonal_scale(double type) {
  const double c = choice_value(type);
  return c == 2.0 ? 0.03 : (c == 1.0 ? 0.012 : 0.004);
}

FilterResult tonal_contrast(RgbaImage image, const ParamMap& p, const RenderContext& context, const FilterFrame& f) {
  const TonalContrast tc{percent_param(p, "shadows"), percent_param(p, "midtones"), percent_param(p, "highlights"),
                         1.0 + percent_param(p, "saturation")};
  const Floats luma_gamma = luma_plane(image);
  const double r = std::max(2.0, tonal_scale(param_value(p, "type")) * f.L);
  auto base = blur_plane(context, luma_gamma, image.width, image.height, r);
  if (!base) return std::unexpected(Cancelled{});
  tonal_contrast_rows(image, luma_gamma, *base, tc);
  return image;
}

}  // namespace

// Derives channel gains and the dark and bright levels from one histogram. The gains stay at their
// initial values when cc is 0 or nothing was counted.
ProContrastLevels pro_contrast_levels(std::span<const double> histogram, double cc) {
  ProContrastLevels out;
  if (histogram.size() >= kHistogramSums) {
    const double n = histogram[3];
    if (n > 0.0 && cc > 0.0) {
      const double mean = (histogram[0] + histogram[1] + histogram[2]) / (3.0 * n);
      const auto gain = [&](double sum) {
        // An empty channel divides by 0, and the non-finite result is replaced by a neutral gain
        // of 1.
        const double g = 1.0 + (mean / (sum / n) - 1.0) * cc;
        return std::isfinite(g) ? g : 1.0;
      };
      out.gain = {gain(histogram[0]), gain(histogram[1]), gain(histogram[2])};
    }
  }
  const std::span<const double> bins = histogram.size() > kHistogramSums ? histogram.subspan(kHistogramSums)
                                                                         : std::span<const double>{};
  std::vector<std::size_t> counts(bins.size());
  double total = 0.0;
  for (std::size_t i = 0; i < bins.size(); ++i) {
    counts[i] = to_size(bins[i]);
    total += static_cast<double>(counts[i]);
  }
  // The first bin whose running count reaches the share of the total, as a level; 1 without bins.
  const auto level = [&](double share) {
    double running = 0.0;
    for (std::size_t i = 0; i < counts.size(); ++i) {
      running += static_cast<double>(counts[i]);
      // Dividing by 255 maps bin 255 to level 1. Of 1000 counted pixels, a share of 0.005 is
      // reached at the fifth.
      if (running >= share * total) return static_cast<double>(i) / 255.0;
    }
    return 1.0;
  };
  out.lo = level(0.005);
  // The gap of at least 0.05 keeps the division by hi - lo in pro_contrast_rows away from 0, even
  // for a flat picture.
  out.hi = std::max(out.lo + 0.05, level(0.995));
  return out;
}

// Every id other than tonal contrast is rendered as pro contrast, so a new id in this family needs
// its own test here.
FilterResult contrast_branch(std::string_view effect_id, RgbaImage image, const ParamMap& params,
                             const RenderContext& context, const FilterFrame& frame) {
  if (effect_id == "filter.tonal-contrast") return tonal_contrast(std::move(image), params, context, frame);
  return pro_contrast(std::move(image), params, context, frame);
}

}  // namespace lq::core

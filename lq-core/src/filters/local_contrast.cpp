// Local contrast and sharpening: the gamma luma is pushed away from a blurred base of itself
// (a wide, optionally halo-guarded base for local contrast; a small one for the unsharp mask)
// and the new luma is applied to the colour as one ratio, so hue and saturation stay.
#include <algorithm>
#include <cmath>

#include "../filter_branches.h"
#include "lq/core/blur.h"
#include "lq/core/filters/guided.h"
#include "lq/core/simd.h"
#include "lq/core/vector_math.h"
#include "luma_ratio.h"

namespace lq::core {
namespace {

// Local contrast over n pixels of a row: `luma` and `base` hold the planes' values of those
// pixels.
LQ_INLINE void local_contrast_block_body(float* px, const float* luma, const float* base, std::size_t n, double a,
                                         double t) {
  gamma_block(px, n, [&](std::size_t k, double r, double g, double b) LQ_INLINE_LAMBDA {
    const double y = luma[k];
    const double d = y - static_cast<double>(base[k]);
    // Tone protection: the weight is 1 at mid grey and falls to 1 - t at black and white. With t =
    // 1, a luma of 0.25 keeps 0.75 of the effect.
    const double w = 1.0 - t * (2.0 * y - 1.0) * (2.0 * y - 1.0);
    // The tanh leaves small differences nearly linear but limits large ones, so strong edges move
    // by at most 0.18 * 1.1 * a. With a = 1 and w = 1, a difference of 0.05 adds about 0.054.
    const double moved = y + 0.18 * vmath::tanh_fast(d / 0.18) * 1.1 * a * w;
    return apply_luma_ratio(r, g, b, y, clamp01(moved));
  });
}

// The plain, AVX2 and AVX-512 versions share one body, so a change to the formula belongs there
// and reaches all three.
void local_contrast_block_plain(float* px, const float* luma, const float* base, std::size_t n, double a, double t) {
  local_contrast_block_body(px, luma, base, n, a, t);
}
LQ_TARGET_AVX2 void local_contrast_block_avx2(float* px, const float* luma, const float* base, std::size_t n, double a,
                                              double t) {
  local_contrast_block_body(px, luma, base, n, a, t);
}
LQ_TARGET_AVX512 void local_contrast_block_avx512(float* px, const float* luma, const float* base, std::size_t n,
                                                  double a, double t) {
  local_contrast_block_body(px, luma, base, n, a, t);
}

void local_contrast_rows(RgbaImage& image, const Floats& luma, const Floats& base, double a, double t) {
  const auto block = simd_pick(local_contrast_block_plain, local_contrast_block_avx2, local_contrast_block_avx512);
  const std::size_t width = image.width;
  for_each_row(image, [&](std::size_t row, std::span<float> px) {
    const std::size_t i0 = row * width;
    // The last block of a row is shorter when the width is not a multiple of kGammaBlock; without
    // the min it would run into the next row.
    for (std::size_t x = 0; x < width; x += kGammaBlock)
      block(px.data() + x * 4, luma.data() + i0 + x, base.data() + i0 + x, std::min(kGammaBlock, width - x), a, t);
  });
}

void sharpen_rows(RgbaImage& image, const Floats& luma, const Floats& blurred, double a, double tau) {
  const std::size_t width = image.width;
  for_each_row(image, [&](std::size_t row, std::span<float> px) {
    const std::size_t i0 = row * width;
    gamma_row(px, [&](std::size_t x, double r, double g, double b) -> Rgb {
      const double y = luma[i0 + x];
      const double d = y - static_cast<double>(blurred[i0 + x]);
      // Differences below tau leave the pixel exactly as it was, which keeps faint grain from
      // being sharpened. At tau the full gain applies at once, with no ramp.
      if (std::fabs(d) < tau) return {r, g, b};
      // With y = 0.5, d = 0.05 and a = 0.5 the target is 0.555, so the three channels are scaled
      // by 1.11.
      return apply_luma_ratio(r, g, b, y, clamp01(y + 2.2 * a * d));
    });
  });
}

FilterResult local_contrast(RgbaImage image, const ParamMap& p, const RenderContext& context, const FilterFrame& f) {
  // The blur radius grows with f.L: at 4000 and a radius setting of 50 it is 0.019 * 4000 = 76. It
  // never drops below 2.
  const double r = std::max(2.0, (0.004 + 0.03 * percent_param(p, "radius")) * f.L);
  // Taken before any pixel changes. The row kernel reads y from this plane, so plane and image
  // must describe the same pixels.
  const Floats luma = luma_plane(image);
  auto base = blur_plane(context, luma, image.width, image.height, r);
  // A cancelled blur ends the filter before the image has been written to.
  if (!base) return std::unexpected(Cancelled{});
  // The base is moved into guard_mean, so only `guarded` may be used from here on.
  auto guarded = guard_mean(luma, std::move(*base), image.width, image.height, r, percent_param(p, "haloGuard"),
                            context);
  if (!guarded) return std::unexpected(Cancelled{});
  local_contrast_rows(image, luma, *guarded, percent_param(p, "amount"), percent_param(p, "protectTones"));
  return image;
}

FilterResult sharpen(RgbaImage image, const ParamMap& p, const RenderContext& context, const FilterFrame& f) {
  // The lower limit matters at small settings: f.S = 1 with radius 0 would give 0.6 and is raised
  // to 1.
  const double r = std::max(1.0, f.S * (0.6 + 3.0 * percent_param(p, "radius")));
  const Floats luma = luma_plane(image);
  auto blurred = blur_plane(context, luma, image.width, image.height, r);
  if (!blurred) return std::unexpected(Cancelled{});
  sharpen_rows(image, luma, *blurred, percent_param(p, "amount"), 0.08 * percent_param(p, "threshold"));
  return image;
}

}  // namespace

FilterResult local_contrast_branch(std::string_view effect_id, RgbaImage image, const ParamMap& params,
                                   const RenderContext& context, const FilterFrame& frame) {
  // Any other id falls through to local contrast, so a new effect routed here needs its own test
  // first.
  if (effect_id == "filter.sharpen") return sharpen(std::move(image), params, context, frame);
  return local_contrast(std::move(image), params, context, frame);
}

}  // namespace lq::core

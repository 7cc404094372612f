// The focus map: brightness-normalised local detail above 1.5 times the picture's own 10th
// percentile of sharpness, resized, dilated and softened into a mask.
#include <algorithm>
#include <cmath>

#include "lq/core/blur.h"
#include "lq/core/par.h"
#include "lq/core/restore/focus.h"
#include "restore_internal.h"

namespace lq::core {
namespace {

Floats gaussian(std::span<const float> values, std::size_t w, std::size_t h, double radius) {
  return *gaussian_blur_plane(values, w, h, radius, nullptr);  // without a flag it always completes
}

// Maximum over [i - k, i + k] along rows, then along columns; NaN values are ignored.
void dilate(Floats& plane, std::size_t w, std::size_t h, std::size_t k) {
  const auto fold = [](float a, float b) { return std::isnan(a) || b > a ? b : a; };
  Floats tmp(plane.size());
  par::for_rows(h, [&](std::size_t y) {
    const float* row = plane.data() + y * w;
    for (std::size_t x = 0; x < w; ++x) {
      float best = NAN;
      for (std::size_t i = x >= k ? x - k : 0; i <= std::min(x + k, w - 1); ++i) best = fold(best, row[i]);
      tmp[y * w + x] = best;
    }
  });
  par::for_rows(h, [&](std::size_t y) {
    float* out = plane.data() + y * w;
    const std::size_t y0 = y >= k ? y - k : 0, y1 = std::min(y + k, h - 1);
    for (std::size_t x = 0; x < w; ++x) out[x] = NAN;
    for (std::size_t r = y0; r <= y1; ++r) {
      const float* src = tmp.data() + r * w;
      for (std::size_t x = 0; x < w; ++x) out[x] = fold(out[x], src[x]);
    }
  });
}

}  // namespace

std::vector<float> focus_map(const RgbaImage& image, std::size_t out_w, std::size_t out_h) {
  const std::size_t out_n = checked_mul(out_w, out_h);
  const std::size_t w = image.width, h = image.height;
  if (out_n == 0 || w <= 3 || h <= 3) return std::vector<float>(out_n, 0.0f);
  const std::size_t n = w * h;

  Floats L(n);
  par::for_chunks(n, 65536, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) {
      const float* p = image.pixels.data() + i * 4;
      const float y = 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2];
      L[i] = static_cast<float>(srgb_encode(static_cast<double>(y)));
    }
  });
  Floats D = gaussian(L, w, h, 2.2);
  par::for_chunks(n, 65536, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) D[i] = std::fabs(L[i] - D[i]);
  });
  const double q = std::max(static_cast<double>(std::max(w, h)) * 0.006 * 2.2, 1.0);
  const Floats E = gaussian(D, w, h, q);
  const Floats M = gaussian(L, w, h, q);
  Floats S(n);
  par::for_chunks(n, 65536, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i)
      S[i] = static_cast<float>(static_cast<double>(E[i]) /
                                (std::sqrt(std::max(static_cast<double>(M[i]), 0.0)) + 0.02));
  });
  std::vector<std::int32_t> keys(n);
  par::for_chunks(n, 65536, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) keys[i] = restore_detail::total_order_key(S[i]);
  });
  const auto tenth = keys.begin() + static_cast<std::ptrdiff_t>(n / 10);
  std::nth_element(keys.begin(), tenth, keys.end());
  const double p10 = static_cast<double>(restore_detail::from_total_order_key(*tenth));

  Floats F(n);
  par::for_chunks(n, 65536, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) {
      const double m = std::max(static_cast<double>(M[i]), 0.0);
      const double x = std::max(static_cast<double>(E[i]) - 1.5 * p10 * (std::sqrt(m) + 0.02), 0.0) / (m + 0.04);
      const double t = clamp01((x - 0.02) / 0.04);
      F[i] = static_cast<float>(t * t * (3.0 - 2.0 * t));
    }
  });
  Floats out = restore_detail::resize_plane(F, w, h, out_w, out_h);
  const double long_out = static_cast<double>(std::max(out_w, out_h));
  const std::size_t k = to_size(std::round(0.0075 * long_out));
  if (k >= 1) dilate(out, out_w, out_h, k);
  out = gaussian(out, out_w, out_h, std::max(long_out * 0.01 * 2.2, 1.0));
  std::vector<float> result(out_n);
  for (std::size_t i = 0; i < out_n; ++i) result[i] = static_cast<float>(clamp01(out[i]));
  return result;
}

}  // namespace lq::core

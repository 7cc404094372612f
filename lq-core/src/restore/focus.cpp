// The focus map: local detail above the picture's own low level, normalised by brightness.
#include "lq/core/restore/focus.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "lq/core/blur.h"
#include "lq/core/numeric.h"
#include "lq/core/par.h"
#include "lq/core/srgb_fast.h"
#include "lq/core/portrait/raster.h"

namespace lq::core {
namespace {

Floats gaussian(std::span<const float> values, std::size_t w, std::size_t h, double radius) {
  return *gaussian_blur_plane(values, w, h, radius, nullptr);  // without a cancel flag it always succeeds
}


// Running maximum over 2k + 1 values along one line (stride apart), clipped at the ends; NaN ignored.
void max_line(const float* in, float* out, std::size_t n, std::size_t stride, std::size_t k) {
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t lo = i > k ? i - k : 0;
    const std::size_t hi = std::min(i + k, n - 1);
    float m = std::numeric_limits<float>::quiet_NaN();
    for (std::size_t j = lo; j <= hi; ++j) {
      const float v = in[j * stride];
      if (v > m || m != m) m = v;  // NaN values are skipped
    }
    out[i * stride] = m;
  }
}

}  // namespace

std::vector<float> focus_map(const RgbaImage& image, std::size_t out_w, std::size_t out_h) {
  const std::size_t w = image.width, h = image.height;
  if (out_w == 0 || out_h == 0 || w <= 3 || h <= 3) return std::vector<float>(checked_mul(out_w, out_h), 0.0f);
  const std::size_t n = w * h;

  Floats luma(n);
  par::for_chunks(n, 1 << 14, [&](std::size_t lo, std::size_t hi) {
    for (std::size_t i = lo; i < hi; ++i) {
      const float* p = image.pixels.data() + i * 4;
      const float y = 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2];
      luma[i] = srgb_encode_float(y);
    }
  });
  const Floats fine = gaussian(luma, w, h, 2.2);
  Floats detail(n);
  par::for_chunks(n, 1 << 14, [&](std::size_t lo, std::size_t hi) {
    for (std::size_t i = lo; i < hi; ++i) detail[i] = std::fabs(luma[i] - fine[i]);
  });

  const double q = std::max(static_cast<double>(std::max(w, h)) * 0.006 * 2.2, 1.0);
  const Floats local_detail = gaussian(detail, w, h, q);
  const Floats local_mean = gaussian(luma, w, h, q);

  Floats sharp(n);
  par::for_chunks(n, 1 << 14, [&](std::size_t lo, std::size_t hi) {
    for (std::size_t i = lo; i < hi; ++i) {
      const double m = std::max(static_cast<double>(local_mean[i]), 0.0);
      sharp[i] = static_cast<float>(local_detail[i] / (std::sqrt(m) + 0.02));
    }
  });
  const auto tenth = sharp.begin() + static_cast<std::ptrdiff_t>(n / 10);
  std::nth_element(sharp.begin(), tenth, sharp.end(),
                   [](float a, float b) { return total_order_key(a) < total_order_key(b); });
  const double p10 = *tenth;

  Floats focus(n);
  par::for_chunks(n, 1 << 14, [&](std::size_t lo, std::size_t hi) {
    for (std::size_t i = lo; i < hi; ++i) {
      const double m = std::max(static_cast<double>(local_mean[i]), 0.0);
      const double x = std::max(local_detail[i] - 1.5 * p10 * (std::sqrt(m) + 0.02), 0.0) / (m + 0.04);
      const double t = clamp01((x - 0.02) / 0.04);
      focus[i] = static_cast<float>(t * t * (3.0 - 2.0 * t));
    }
  });

  std::vector<float> out = resize_plane(focus, w, h, out_w, out_h);
  const std::size_t k = to_size(std::round(0.0075 * static_cast<double>(std::max(out_w, out_h))));
  if (k >= 1) {
    std::vector<float> rows(out.size());
    par::for_rows(out_h, [&](std::size_t y) { max_line(out.data() + y * out_w, rows.data() + y * out_w, out_w, 1, k); });
    par::for_rows(out_w, [&](std::size_t x) { max_line(rows.data() + x, out.data() + x, out_h, out_w, k); });
  }
  const Floats soft =
      gaussian(out, out_w, out_h, std::max(static_cast<double>(std::max(out_w, out_h)) * 0.01 * 2.2, 1.0));
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<float>(clamp01(soft[i]));
  return out;
}

}  // namespace lq::core

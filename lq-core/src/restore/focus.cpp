// The focus map: local detail above the picture's own low level, normalised by brightness.
#include "lq/core/restore/focus.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "lq/core/blur.h"
#include "lq/core/numeric.h"
#include "lq/core/par.h"
#include "lq/core/colour/srgb.h"
#include "lq/core/portrait/raster.h"

namespace lq::core {
namespace {

Floats gaussian(std::span<const float> values, std::size_t w, std::size_t h, double radius) {
  return *gaussian_blur_plane(values, w, h, radius, nullptr);  // without a cancel flag it always succeeds
}

// m = v when v is larger or m is still NaN: the running maximum that skips NaN values.
inline float take_max(float m, float v) { return (v > m || m != m) ? v : m; }

// Each value of a row becomes the maximum over columns x - k .. x + k (clipped at the ends), the
// columns taken from the left; NaN values are skipped. Offsets run outermost so that many
// outputs advance together.
void max_row(const float* in, float* out, float* m, std::size_t n, std::size_t k) {
  std::fill(m, m + n, std::numeric_limits<float>::quiet_NaN());
  for (std::size_t t = 0; t <= 2 * k; ++t) {
    // Input j = x + t - k, for the x whose j lies on the row.
    const std::size_t x0 = t < k ? k - t : 0;
    const std::size_t x1 = t > k ? (n > t - k ? n - (t - k) : 0) : n;
    for (std::size_t x = x0; x < x1; ++x) m[x] = take_max(m[x], in[x + t - k]);
  }
  std::copy(m, m + n, out);
}

// The value at index `nth` of `values` in the total order of floats (nth < size), as selection
// by that order finds it: a parallel count of the keys' top 16 bits narrows the search to one
// bucket, and only that bucket's values are selected among.
float select_in_total_order(std::span<const float> values, std::size_t nth) {
  const auto key = [](float v) { return static_cast<std::uint32_t>(total_order_key(v)) ^ 0x80000000u; };
  constexpr std::size_t kBuckets = 1 << 16, kChunk = 1 << 18;
  const std::size_t n = values.size(), chunks = (n + kChunk - 1) / kChunk;
  std::vector<std::uint32_t> counts(chunks * kBuckets, 0);
  par::for_chunks(chunks, 1, [&](std::size_t lo, std::size_t hi) {
    for (std::size_t c = lo; c < hi; ++c) {
      std::uint32_t* h = counts.data() + c * kBuckets;
      for (std::size_t i = c * kChunk, e = std::min(n, i + kChunk); i < e; ++i) ++h[key(values[i]) >> 16];
    }
  });
  std::size_t below = 0, bucket = 0;
  for (;; ++bucket) {
    std::size_t in_bucket = 0;
    for (std::size_t c = 0; c < chunks; ++c) in_bucket += counts[c * kBuckets + bucket];
    if (below + in_bucket > nth) break;
    below += in_bucket;
  }
  std::vector<std::vector<float>> found(chunks);
  par::for_chunks(chunks, 1, [&](std::size_t lo, std::size_t hi) {
    for (std::size_t c = lo; c < hi; ++c) {
      found[c].reserve(counts[c * kBuckets + bucket]);
      for (std::size_t i = c * kChunk, e = std::min(n, i + kChunk); i < e; ++i)
        if ((key(values[i]) >> 16) == bucket) found[c].push_back(values[i]);
    }
  });
  std::vector<float> candidates;
  for (const auto& f : found) candidates.insert(candidates.end(), f.begin(), f.end());
  const auto at = candidates.begin() + static_cast<std::ptrdiff_t>(nth - below);
  std::nth_element(candidates.begin(), at, candidates.end(),
                   [](float a, float b) { return total_order_key(a) < total_order_key(b); });
  return *at;
}

}  // namespace

Floats focus_map(const RgbaImage& image, std::size_t out_w, std::size_t out_h) {
  const std::size_t w = image.width, h = image.height;
  if (out_w == 0 || out_h == 0 || w <= 3 || h <= 3) return Floats(checked_mul(out_w, out_h), 0.0f);
  const std::size_t n = w * h;

  Floats out(out_w * out_h);
  {  // the full-size planes go back to the pool before the dilation and the soft blur
    Floats luma(n);
    par::for_chunks(n, 1 << 14, [&](std::size_t lo, std::size_t hi) {
      for (std::size_t i = lo; i < hi; ++i) {
        const float* p = image.pixels.data() + i * 4;
        const float y = 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2];
        luma[i] = srgb_encode_float(y);
      }
    });
    // Full-size planes are reused once their values are no longer needed: the picture may be
    // large, and each fresh plane would be memory to fault in.
    Floats detail = gaussian(luma, w, h, 2.2);  // the fine blur, then in place the detail
    par::for_chunks(n, 1 << 14, [&](std::size_t lo, std::size_t hi) {
      for (std::size_t i = lo; i < hi; ++i) detail[i] = std::fabs(luma[i] - detail[i]);
    });

    const double q = std::max(static_cast<double>(std::max(w, h)) * 0.006 * 2.2, 1.0);
    const Floats local_mean = gaussian(luma, w, h, q);
    Floats().swap(luma);
    const Floats local_detail = gaussian(detail, w, h, q);

    Floats& sharp = detail;
    par::for_chunks(n, 1 << 14, [&](std::size_t lo, std::size_t hi) {
      for (std::size_t i = lo; i < hi; ++i) {
        const double m = std::max(static_cast<double>(local_mean[i]), 0.0);
        sharp[i] = static_cast<float>(local_detail[i] / (std::sqrt(m) + 0.02));
      }
    });
    const double p10 = select_in_total_order(sharp, n / 10);

    Floats& focus = sharp;
    par::for_chunks(n, 1 << 14, [&](std::size_t lo, std::size_t hi) {
      for (std::size_t i = lo; i < hi; ++i) {
        const double m = std::max(static_cast<double>(local_mean[i]), 0.0);
        const double x = std::max(local_detail[i] - 1.5 * p10 * (std::sqrt(m) + 0.02), 0.0) / (m + 0.04);
        const double t = clamp01((x - 0.02) / 0.04);
        focus[i] = static_cast<float>(t * t * (3.0 - 2.0 * t));
      }
    });

    resize_plane_into(focus, w, h, out_w, out_h, out);
  }
  const std::size_t k = to_size(std::round(0.0075 * static_cast<double>(std::max(out_w, out_h))));
  if (k >= 1) {
    Floats rows(out.size());
    par::for_chunks(out_h, 8, [&](std::size_t lo, std::size_t hi) {
      std::vector<float> m(out_w);
      for (std::size_t y = lo; y < hi; ++y)
        max_row(out.data() + y * out_w, rows.data() + y * out_w, m.data(), out_w, k);
    });
    // Along columns: rows y - k .. y + k from the top, a whole row of outputs at a time.
    par::for_rows(out_h, [&](std::size_t y) {
      float* o = out.data() + y * out_w;
      std::fill(o, o + out_w, std::numeric_limits<float>::quiet_NaN());
      const std::size_t lo = y > k ? y - k : 0, hi = std::min(y + k, out_h - 1);
      for (std::size_t j = lo; j <= hi; ++j) {
        const float* row = rows.data() + j * out_w;
        for (std::size_t x = 0; x < out_w; ++x) o[x] = take_max(o[x], row[x]);
      }
    });
  }
  const Floats soft = gaussian(out, out_w, out_h,
                               std::max(static_cast<double>(std::max(out_w, out_h)) * 0.01 * 2.2, 1.0));
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<float>(clamp01(soft[i]));
  return out;
}

}  // namespace lq::core

#include "lq/core/blur.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "lq/core/gpu.h"
#include "lq/core/numeric.h"
#include "lq/core/par.h"

namespace lq::core {
namespace {

constexpr const char* kPlaneLength = "Plane dimensions do not match buffer length.";
constexpr std::size_t kColumnGroup = 64;

void check_plane(std::span<const float> values, std::size_t width, std::size_t height) {
  check(values.size() == checked_mul(width, height), kPlaneLength);
}

// Σ src[clamp(k, 0, n − 1)] for k = −r..r. Short windows add the terms one by one; a window
// wider than the line counts the clamped copies of the two end values instead of looping
// over them, so a huge radius costs no more than the line.
double first_window_sum(const float* src, std::size_t n, std::size_t r) {
  double sum = 0.0;
  if (r < n) {
    for (std::size_t k = r; k > 0; --k) sum += static_cast<double>(src[0]);
    for (std::size_t k = 0; k <= r; ++k) sum += static_cast<double>(src[k]);
    return sum;
  }
  const double copies_front = static_cast<double>(r) + 1.0;            // k = −r..0
  const double copies_back = static_cast<double>(r - (n - 1));          // k = n..r
  sum += copies_front * static_cast<double>(src[0]);
  for (std::size_t k = 1; k < n; ++k) sum += static_cast<double>(src[k]);
  sum += copies_back * static_cast<double>(src[n - 1]);
  return sum;
}

// Three box passes along a line held in `a`, using `b` as the second buffer; the result ends in `a`.
void three_passes(std::span<float> a, std::span<float> b, std::size_t r) {
  box_pass_line(a, b, r);
  box_pass_line(b, a, r);
  box_pass_line(a, b, r);
  std::copy(b.begin(), b.end(), a.begin());
}

void box_rows(std::vector<float>& out, std::size_t width, std::size_t height, std::size_t r) {
  par::for_chunks(height, 1, [&](std::size_t b, std::size_t e) {
    std::vector<float> scratch(width);
    for (std::size_t y = b; y < e; ++y) three_passes(std::span<float>(out.data() + y * width, width), scratch, r);
  });
}

// Columns in groups of 64: each group is gathered into contiguous lines, blurred, scattered back.
void box_columns(std::vector<float>& out, std::size_t width, std::size_t height, std::size_t r) {
  const std::size_t groups = (width + kColumnGroup - 1) / kColumnGroup;
  par::for_chunks(groups, 1, [&](std::size_t gb, std::size_t ge) {
    std::vector<float> lines(kColumnGroup * height);
    std::vector<float> scratch(height);
    for (std::size_t g = gb; g < ge; ++g) {
      const std::size_t x0 = g * kColumnGroup;
      const std::size_t cols = std::min(kColumnGroup, width - x0);
      for (std::size_t y = 0; y < height; ++y) {
        const float* row = out.data() + y * width + x0;
        for (std::size_t c = 0; c < cols; ++c) lines[c * height + y] = row[c];
      }
      for (std::size_t c = 0; c < cols; ++c) three_passes(std::span<float>(lines.data() + c * height, height), scratch, r);
      for (std::size_t y = 0; y < height; ++y) {
        float* row = out.data() + y * width + x0;
        for (std::size_t c = 0; c < cols; ++c) row[c] = lines[c * height + y];
      }
    }
  });
}

// Tiled renders: the tile cache replays a blur recorded on the whole picture or records this
// one, slot by slot in call order. The cache's plane slots arrive with tiled rendering; until
// then each blur is computed on the plane at hand, which is what replay does for a slot that
// holds no plane.
std::expected<std::vector<float>, Cancelled> blur_through_tile_cache(TileCache& /*cache*/, const RenderContext& context,
                                                                     std::span<const float> values, std::size_t width,
                                                                     std::size_t height, double radius) {
  return box_blur_plane(values, width, height, radius, context.cancel);
}

}  // namespace

void box_pass_line(std::span<const float> source, std::span<float> target, std::size_t r) {
  const std::size_t n = source.size();
  check(target.size() == n, kPlaneLength);
  if (n == 0) return;
  const float* src = source.data();
  float* dst = target.data();
  const double den = 2.0 * static_cast<double>(r) + 1.0;
  double sum = first_window_sum(src, n, r);
  const std::size_t last = n - 1;
  for (std::size_t i = 0; i < n; ++i) {
    dst[i] = static_cast<float>(sum / den);
    const std::size_t add = r >= last - i ? last : i + r + 1;  // clamp(i + r + 1, 0, n − 1)
    const std::size_t sub = i > r ? i - r : 0;                  // clamp(i − r, 0, n − 1)
    sum += static_cast<double>(src[add]) - static_cast<double>(src[sub]);
  }
}

std::expected<std::vector<float>, Cancelled> box_blur_plane(std::span<const float> values, std::size_t width,
                                                            std::size_t height, double radius,
                                                            const CancelFlag* cancel) {
  check_plane(values, width, height);
  const std::size_t r = to_size(round_half_away(radius * 0.5));
  if (r == 0) return std::vector<float>(values.begin(), values.end());
  if (is_cancelled(cancel)) return std::unexpected(Cancelled{});
  std::vector<float> out(values.begin(), values.end());
  box_rows(out, width, height, r);
  if (is_cancelled(cancel)) return std::unexpected(Cancelled{});
  box_columns(out, width, height, r);
  return out;
}

std::vector<float> gaussian_kernel(double radius) {
  std::size_t r = 0;
  if (!std::isnan(radius)) r = std::clamp<std::size_t>(to_size(round_half_away(radius)), 1, 128);
  const double rd = static_cast<double>(r);
  const double sigma = std::max(rd / 2.2, 0.65);
  std::vector<float> w(2 * r + 1);
  double sum = 0.0;
  for (std::size_t k = 0; k < w.size(); ++k) {
    const double i = static_cast<double>(k) - rd;
    const double v = std::exp(-(i * i) / (2.0 * sigma * sigma));
    w[k] = static_cast<float>(v);
    sum += v;
  }
  for (float& x : w) x = static_cast<float>(static_cast<double>(x) / sum);
  return w;
}

std::expected<std::vector<float>, Cancelled> gaussian_blur_plane(std::span<const float> values, std::size_t width,
                                                                 std::size_t height, double radius,
                                                                 const CancelFlag* cancel) {
  check_plane(values, width, height);
  if (radius <= 0.0) return std::vector<float>(values.begin(), values.end());
  const std::vector<float> kernel = gaussian_kernel(radius);
  const std::size_t half = (kernel.size() - 1) / 2;
  const std::vector<double> w(kernel.begin(), kernel.end());
  if (is_cancelled(cancel)) return std::unexpected(Cancelled{});

  std::vector<float> mid(values.size());
  par::for_chunks(height, 1, [&](std::size_t b, std::size_t e) {
    std::vector<double> padded(width + 2 * half);
    for (std::size_t y = b; y < e; ++y) {
      const float* row = values.data() + y * width;
      std::fill(padded.begin(), padded.begin() + static_cast<std::ptrdiff_t>(half), static_cast<double>(row[0]));
      for (std::size_t x = 0; x < width; ++x) padded[half + x] = static_cast<double>(row[x]);
      std::fill(padded.begin() + static_cast<std::ptrdiff_t>(half + width), padded.end(),
                static_cast<double>(row[width - 1]));
      float* out = mid.data() + y * width;
      for (std::size_t x = 0; x < width; ++x) {
        double acc = 0.0;
        for (std::size_t k = 0; k < w.size(); ++k) acc += w[k] * padded[x + k];
        out[x] = static_cast<float>(acc);
      }
    }
  });
  if (is_cancelled(cancel)) return std::unexpected(Cancelled{});

  std::vector<float> out(values.size());
  par::for_chunks(height, 1, [&](std::size_t b, std::size_t e) {
    std::vector<double> acc(width);
    for (std::size_t y = b; y < e; ++y) {
      std::fill(acc.begin(), acc.end(), 0.0);
      for (std::size_t k = 0; k < w.size(); ++k) {
        // Row y + k − half, clamped to the plane.
        const std::size_t src_y = y + k < half ? 0 : std::min(y + k - half, height - 1);
        const float* src = mid.data() + src_y * width;
        const double wk = w[k];
        for (std::size_t x = 0; x < width; ++x) acc[x] += wk * static_cast<double>(src[x]);
      }
      float* dst = out.data() + y * width;
      for (std::size_t x = 0; x < width; ++x) dst[x] = static_cast<float>(acc[x]);
    }
  });
  return out;
}

std::expected<std::vector<float>, Cancelled> blur_plane(const RenderContext& context, std::span<const float> values,
                                                        std::size_t width, std::size_t height, double radius) {
  if (context.tile_cache) return blur_through_tile_cache(*context.tile_cache, context, values, width, height, radius);
  if (context.gpu) {
    auto card = context.gpu->blur(values, width, height, radius);
    if (card && card->size() == values.size()) return std::move(*card);
  }
  return box_blur_plane(values, width, height, radius, context.cancel);
}

}  // namespace lq::core

#include "lq/core/blur.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "lq/core/buffer.h"
#include "lq/core/gpu.h"
#include "lq/core/image.h"
#include "lq/core/numeric.h"
#include "lq/core/par.h"
#include "lq/core/simd.h"
#include "lq/core/tiles.h"


namespace lq::core {
namespace {

constexpr const char* kPlaneLength = "Plane dimensions do not match buffer length.";
constexpr std::size_t kColumnGroup = 64;
constexpr std::size_t kRowGroup = 16;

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

// Interleaved lines: a strip holds kLanes lines of n values, value j of line k at j * kLanes + k.
// Each line gets exactly the arithmetic of box_pass_line; the lanes only run side by side so
// that their running sums do not wait on one another.
template <std::size_t kLanes>
[[gnu::always_inline]] inline void box_pass_strip(const float* src, float* dst, std::size_t n, std::size_t r) {
  double sum[kLanes];
  const std::size_t last = n - 1;
  if (r < n) {
    for (std::size_t k = 0; k < kLanes; ++k) sum[k] = 0.0;
    for (std::size_t t = r; t > 0; --t)
      for (std::size_t k = 0; k < kLanes; ++k) sum[k] += static_cast<double>(src[k]);
    for (std::size_t j = 0; j <= r; ++j)
      for (std::size_t k = 0; k < kLanes; ++k) sum[k] += static_cast<double>(src[j * kLanes + k]);
  } else {
    for (std::size_t k = 0; k < kLanes; ++k) {
      const double copies_front = static_cast<double>(r) + 1.0;
      const double copies_back = static_cast<double>(r - last);
      double s = copies_front * static_cast<double>(src[k]);
      for (std::size_t j = 1; j < n; ++j) s += static_cast<double>(src[j * kLanes + k]);
      sum[k] = s + copies_back * static_cast<double>(src[last * kLanes + k]);
    }
  }
  const double den = 2.0 * static_cast<double>(r) + 1.0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t add = r >= last - i ? last : i + r + 1;
    const std::size_t sub = i > r ? i - r : 0;
    const float* __restrict a = src + add * kLanes;
    const float* __restrict b = src + sub * kLanes;
    float* __restrict out = dst + i * kLanes;
#pragma GCC ivdep
    for (std::size_t k = 0; k < kLanes; ++k) {
      out[k] = static_cast<float>(sum[k] / den);
      sum[k] += static_cast<double>(a[k]) - static_cast<double>(b[k]);
    }
  }
}

// The strip passes of the two group sizes, built for the processor's widest vectors: the lanes
// of a strip are independent, so each vector width computes the same values.
LQ_VECTOR_CLONES void box_pass_strip_rows(const float* src, float* dst, std::size_t n,
                                                                    std::size_t r) {
  box_pass_strip<kRowGroup>(src, dst, n, r);
}
LQ_VECTOR_CLONES void box_pass_strip_columns(const float* src, float* dst, std::size_t n,
                                                                       std::size_t r) {
  box_pass_strip<kColumnGroup>(src, dst, n, r);
}

// Three passes over a strip held in `a`, with `b` as the second buffer; the result ends in `b`.
template <void (*kPass)(const float*, float*, std::size_t, std::size_t)>
void three_strip_passes(std::vector<float>& a, std::vector<float>& b, std::size_t n, std::size_t r) {
  kPass(a.data(), b.data(), n, r);
  kPass(b.data(), a.data(), n, r);
  kPass(a.data(), b.data(), n, r);
}

// Two strips of `size` values for the calling thread, kept between blurs. Lanes a narrow group
// of columns leaves unused hold earlier values; they are computed and never read back.
std::pair<std::vector<float>&, std::vector<float>&> thread_strips(std::size_t size) {
  thread_local std::vector<float> a, b;
  if (a.size() < size) a.resize(size);
  if (b.size() < size) b.resize(size);
  return {a, b};
}

// Rows in groups of 16 of `in`, transposed into a strip, blurred along the row, transposed into `out`.
void box_rows(std::span<const float> in, Floats& out, std::size_t width, std::size_t height,
              std::size_t r) {
  const std::size_t groups = (height + kRowGroup - 1) / kRowGroup;
  par::for_chunks(groups, 1, [&](std::size_t gb, std::size_t ge) {
    auto [a, b] = thread_strips(kRowGroup * width);
    for (std::size_t g = gb; g < ge; ++g) {
      const std::size_t y0 = g * kRowGroup;
      const std::size_t rows = std::min(kRowGroup, height - y0);
      // A narrow last group repeats its last row in the unused lanes.
      const float* src[kRowGroup];
      for (std::size_t k = 0; k < kRowGroup; ++k) src[k] = in.data() + (y0 + std::min(k, rows - 1)) * width;
      for (std::size_t x = 0; x < width; ++x)
        for (std::size_t k = 0; k < kRowGroup; ++k) a[x * kRowGroup + k] = src[k][x];
      three_strip_passes<box_pass_strip_rows>(a, b, width, r);
      float* dst = out.data() + y0 * width;
      if (rows == kRowGroup) {
        for (std::size_t x = 0; x < width; ++x)
          for (std::size_t k = 0; k < kRowGroup; ++k) dst[k * width + x] = b[x * kRowGroup + k];
      } else {
        for (std::size_t x = 0; x < width; ++x)
          for (std::size_t k = 0; k < rows; ++k) dst[k * width + x] = b[x * kRowGroup + k];
      }
    }
  });
}

// Columns in groups of 64: the group's part of every row is gathered into a strip, blurred
// along the column, scattered back.
void box_columns(Floats& out, std::size_t width, std::size_t height, std::size_t r) {
  const std::size_t groups = (width + kColumnGroup - 1) / kColumnGroup;
  par::for_chunks(groups, 1, [&](std::size_t gb, std::size_t ge) {
    auto [a, b] = thread_strips(kColumnGroup * height);
    for (std::size_t g = gb; g < ge; ++g) {
      const std::size_t x0 = g * kColumnGroup;
      const std::size_t cols = std::min(kColumnGroup, width - x0);
      for (std::size_t y = 0; y < height; ++y)
        std::copy_n(out.data() + y * width + x0, cols, a.data() + y * kColumnGroup);
      three_strip_passes<box_pass_strip_columns>(a, b, height, r);
      for (std::size_t y = 0; y < height; ++y)
        std::copy_n(b.data() + y * kColumnGroup, cols, out.data() + y * width + x0);
    }
  });
}

// Tiled renders: the tile cache replays a blur recorded on the whole picture or records this
// one, slot by slot in call order. A replayed slot that holds no plane (a blur small enough for
// the apron) is computed on the plane at hand.
std::expected<Floats, Cancelled> blur_through_tile_cache(TileCache& cache, const RenderContext& context,
                                                         std::span<const float> values, std::size_t width,
                                                         std::size_t height, double radius) {
  const Region frame = picture_frame(context, width, height);
  const std::size_t slot = take_plane_slot(cache);
  if (is_replaying(cache)) {
    if (auto replayed = replay_plane(cache, slot, frame, width, height)) return std::move(*replayed);
    return box_blur_plane(values, width, height, radius, context.cancel);
  }
  auto blurred = box_blur_plane(values, width, height, radius, context.cancel);
  if (blurred) record_plane(cache, slot, *blurred, width, height, radius);
  return blurred;
}

// Four doubles and four floats side by side. Every operation on them works lane by lane, so
// each lane computes exactly what the plain arithmetic on one value does. The helpers hand vectors
// back through references: a returned vector would have no fixed calling convention in the
// plain build.
using Double4 = double __attribute__((vector_size(32)));
using Float4 = float __attribute__((vector_size(16)));

[[gnu::always_inline]] inline void load_doubles(Double4& v, const double* p) { std::memcpy(&v, p, sizeof v); }
[[gnu::always_inline]] inline void load_floats(Double4& v, const float* p) {
  Float4 f;
  std::memcpy(&f, p, sizeof f);
  v = __builtin_convertvector(f, Double4);
}
[[gnu::always_inline]] inline void store_floats(float* p, const Double4& v) {
  const Float4 f = __builtin_convertvector(v, Float4);
  std::memcpy(p, &f, sizeof f);
}

// The Gaussian along one row: out[x] = Σ_k w[k] · padded[x + k], the products added in kernel
// order to a sum that starts at 0. Sixteen outputs are carried in registers through all taps.
LQ_VECTOR_CLONES void gaussian_row(const double* padded, const double* w, std::size_t taps, float* out,
                                   std::size_t n) {
  std::size_t x = 0;
  for (; x + 16 <= n; x += 16) {
    Double4 a0{}, a1{}, a2{}, a3{};
    const double* p = padded + x;
    for (std::size_t k = 0; k < taps; ++k) {
      const double wk = w[k];
      Double4 v0, v1, v2, v3;
      load_doubles(v0, p + k);
      load_doubles(v1, p + k + 4);
      load_doubles(v2, p + k + 8);
      load_doubles(v3, p + k + 12);
      a0 += wk * v0;
      a1 += wk * v1;
      a2 += wk * v2;
      a3 += wk * v3;
    }
    store_floats(out + x, a0);
    store_floats(out + x + 4, a1);
    store_floats(out + x + 8, a2);
    store_floats(out + x + 12, a3);
  }
  for (; x < n; ++x) {
    double s = 0.0;
    for (std::size_t k = 0; k < taps; ++k) s += w[k] * padded[x + k];
    out[x] = static_cast<float>(s);
  }
}

constexpr std::size_t kGaussRows = 4;      // output rows carried together by the column pass
constexpr std::size_t kGaussBand = 32;     // output rows of one parallel piece of the column pass
constexpr std::size_t kGaussStrip = 256;   // columns whose input rows stay in cache down a band

// The Gaussian down the columns for output rows [y0, y0 + rows) (rows ≤ kGaussRows) and
// columns [x_begin, x_end): out[y][x] = Σ_k w[k] · mid[clamp(y + k − half)][x] in kernel order.
// Every input row read is shared by the output rows it reaches.
LQ_VECTOR_CLONES void gaussian_column_rows(const float* mid, float* out, std::size_t width, std::size_t height,
                                           std::size_t y0, std::size_t rows, std::size_t x_begin,
                                           std::size_t x_end, const double* w, std::size_t half) {
  const std::size_t taps = 2 * half + 1;
  const std::size_t span = rows - 1 + taps;  // input rows y0 − half .. y0 + rows − 1 + half
  auto source_row = [&](std::size_t t) {
    // Row y0 + t − half, clamped to the plane.
    const std::size_t v = y0 + t;
    return mid + (v < half ? 0 : std::min(v - half, height - 1)) * width;
  };
  std::size_t x = x_begin;
  for (; x + 8 <= x_end; x += 8) {
    Double4 a[kGaussRows][2] = {};
    for (std::size_t t = 0; t < span; ++t) {
      const float* src = source_row(t) + x;
      Double4 v0, v1;
      load_floats(v0, src);
      load_floats(v1, src + 4);
#pragma GCC unroll 4
      for (std::size_t i = 0; i < kGaussRows; ++i) {
        // Output row y0 + i takes this input row as its tap t − i.
        if (i < rows && t >= i && t - i < taps) {
          const double wk = w[t - i];
          a[i][0] += wk * v0;
          a[i][1] += wk * v1;
        }
      }
    }
    for (std::size_t i = 0; i < rows; ++i) {
      store_floats(out + (y0 + i) * width + x, a[i][0]);
      store_floats(out + (y0 + i) * width + x + 4, a[i][1]);
    }
  }
  for (; x < x_end; ++x)
    for (std::size_t i = 0; i < rows; ++i) {
      double s = 0.0;
      for (std::size_t k = 0; k < taps; ++k) s += w[k] * static_cast<double>(source_row(i + k)[x]);
      out[(y0 + i) * width + x] = static_cast<float>(s);
    }
}

// The same for a full block of kGaussRows output rows and a kernel of 2·Half + 1 taps known when
// compiling: every loop bound is a constant, so the loops unroll and the tap tests vanish. Small
// kernels spend most of their time on those tests otherwise. The products and their order are
// those of the general version.
template <std::size_t Half>
[[gnu::always_inline]] inline void gaussian_column_block(const float* mid, float* out, std::size_t width,
                                                         std::size_t height, std::size_t y0, std::size_t x_begin,
                                                         std::size_t x_end, const double* w) {
  constexpr std::size_t taps = 2 * Half + 1;
  constexpr std::size_t span = kGaussRows - 1 + taps;
  const float* rows[span];
  for (std::size_t t = 0; t < span; ++t) {
    const std::size_t v = y0 + t;
    rows[t] = mid + (v < Half ? 0 : std::min(v - Half, height - 1)) * width;
  }
  std::size_t x = x_begin;
  for (; x + 8 <= x_end; x += 8) {
    Double4 a[kGaussRows][2] = {};
#pragma GCC unroll 24
    for (std::size_t t = 0; t < span; ++t) {
      Double4 v0, v1;
      load_floats(v0, rows[t] + x);
      load_floats(v1, rows[t] + x + 4);
#pragma GCC unroll 4
      for (std::size_t i = 0; i < kGaussRows; ++i) {
        if (t >= i && t - i < taps) {
          const double wk = w[t - i];
          a[i][0] += wk * v0;
          a[i][1] += wk * v1;
        }
      }
    }
    for (std::size_t i = 0; i < kGaussRows; ++i) {
      store_floats(out + (y0 + i) * width + x, a[i][0]);
      store_floats(out + (y0 + i) * width + x + 4, a[i][1]);
    }
  }
  for (; x < x_end; ++x)
    for (std::size_t i = 0; i < kGaussRows; ++i) {
      double s = 0.0;
      for (std::size_t k = 0; k < taps; ++k) s += w[k] * static_cast<double>(rows[i + k][x]);
      out[(y0 + i) * width + x] = static_cast<float>(s);
    }
}

// A full block of rows with a small kernel; false when the kernel is not one of the small ones.
LQ_VECTOR_CLONES bool gaussian_small_column_block(const float* mid, float* out, std::size_t width,
                                                  std::size_t height, std::size_t y0, std::size_t x_begin,
                                                  std::size_t x_end, const double* w, std::size_t half) {
  switch (half) {
    case 1: gaussian_column_block<1>(mid, out, width, height, y0, x_begin, x_end, w); return true;
    case 2: gaussian_column_block<2>(mid, out, width, height, y0, x_begin, x_end, w); return true;
    case 3: gaussian_column_block<3>(mid, out, width, height, y0, x_begin, x_end, w); return true;
    case 4: gaussian_column_block<4>(mid, out, width, height, y0, x_begin, x_end, w); return true;
    case 5: gaussian_column_block<5>(mid, out, width, height, y0, x_begin, x_end, w); return true;
    case 6: gaussian_column_block<6>(mid, out, width, height, y0, x_begin, x_end, w); return true;
    case 7: gaussian_column_block<7>(mid, out, width, height, y0, x_begin, x_end, w); return true;
    case 8: gaussian_column_block<8>(mid, out, width, height, y0, x_begin, x_end, w); return true;
    case 9: gaussian_column_block<9>(mid, out, width, height, y0, x_begin, x_end, w); return true;
    case 10: gaussian_column_block<10>(mid, out, width, height, y0, x_begin, x_end, w); return true;
    default: return false;
  }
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

std::expected<Floats, Cancelled> box_blur_plane(std::span<const float> values, std::size_t width,
                                                            std::size_t height, double radius,
                                                            const CancelFlag* cancel) {
  check_plane(values, width, height);
  const std::size_t r = to_size(round_half_away(radius * 0.5));
  if (r == 0 || values.empty()) return copy_values(values);
  if (is_cancelled(cancel)) return std::unexpected(Cancelled{});
  Floats out(values.size());
  box_rows(values, out, width, height, r);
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

std::expected<Floats, Cancelled> gaussian_blur_plane(std::span<const float> values, std::size_t width,
                                                                 std::size_t height, double radius,
                                                                 const CancelFlag* cancel) {
  check_plane(values, width, height);
  if (radius <= 0.0 || values.empty()) return copy_values(values);
  const std::vector<float> kernel = gaussian_kernel(radius);
  const std::size_t half = (kernel.size() - 1) / 2;
  const std::vector<double> w(kernel.begin(), kernel.end());
  if (is_cancelled(cancel)) return std::unexpected(Cancelled{});

  Floats mid(values.size());  // every value is written by the row pass
  par::for_chunks(height, 1, [&](std::size_t b, std::size_t e) {
    std::vector<double> padded(width + 2 * half);
    for (std::size_t y = b; y < e; ++y) {
      const float* row = values.data() + y * width;
      std::fill(padded.begin(), padded.begin() + static_cast<std::ptrdiff_t>(half), static_cast<double>(row[0]));
      for (std::size_t x = 0; x < width; ++x) padded[half + x] = static_cast<double>(row[x]);
      std::fill(padded.begin() + static_cast<std::ptrdiff_t>(half + width), padded.end(),
                static_cast<double>(row[width - 1]));
      gaussian_row(padded.data(), w.data(), w.size(), mid.data() + y * width, width);
    }
  });
  if (is_cancelled(cancel)) return std::unexpected(Cancelled{});

  // The column pass in bands of rows, each band strip by strip, so that the input rows a strip
  // needs stay in cache while its output rows are computed.
  Floats out(values.size());
  const std::size_t bands = (height + kGaussBand - 1) / kGaussBand;
  par::for_chunks(bands, 1, [&](std::size_t b, std::size_t e) {
    for (std::size_t band = b; band < e; ++band) {
      const std::size_t y_begin = band * kGaussBand;
      const std::size_t y_end = std::min(height, y_begin + kGaussBand);
      for (std::size_t x0 = 0; x0 < width; x0 += kGaussStrip) {
        const std::size_t x1 = std::min(width, x0 + kGaussStrip);
        for (std::size_t y = y_begin; y < y_end; y += kGaussRows) {
          const std::size_t rows = std::min(kGaussRows, y_end - y);
          if (rows == kGaussRows &&
              gaussian_small_column_block(mid.data(), out.data(), width, height, y, x0, x1, w.data(), half))
            continue;
          gaussian_column_rows(mid.data(), out.data(), width, height, y, rows, x0, x1, w.data(), half);
        }
      }
    }
  });
  return out;
}

std::expected<Floats, Cancelled> blur_plane(const RenderContext& context, std::span<const float> values,
                                                        std::size_t width, std::size_t height, double radius) {
  if (context.tile_cache) return blur_through_tile_cache(*context.tile_cache, context, values, width, height, radius);
  if (context.gpu) {
    auto card = context.gpu->blur(values, width, height, radius);
    if (card && card->size() == values.size()) return std::move(*card);
  }
  return box_blur_plane(values, width, height, radius, context.cancel);
}

}  // namespace lq::core

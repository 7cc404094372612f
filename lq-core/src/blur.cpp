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
  const double copies_front = static_cast<double>(r) + 1.0;     // k = −r..0
  const double copies_back = static_cast<double>(r - (n - 1));  // k = n..r
  sum += copies_front * static_cast<double>(src[0]);
  for (std::size_t k = 1; k < n; ++k) sum += static_cast<double>(src[k]);
  sum += copies_back * static_cast<double>(src[n - 1]);
  return sum;
}

// Interleaved lines: a strip holds kLanes lines of n values, value j of line k at j * kLanes + k.
// Each line gets exactly the arithmetic of box_pass_line; the lanes only run side by side so
// that their running sums do not wait on one another.
template <std::size_t kLanes>
LQ_INLINE void box_pass_strip(const float* src, float* dst, std::size_t n, std::size_t r) {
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

// The strip passes of the two group sizes at each vector level: the lanes of a strip are
// independent, so each vector width computes the same values.
using StripPass = void(const float*, float*, std::size_t, std::size_t);
void box_pass_rows_plain(const float* src, float* dst, std::size_t n, std::size_t r) {
  box_pass_strip<kRowGroup>(src, dst, n, r);
}
LQ_TARGET_AVX2 void box_pass_rows_avx2(const float* src, float* dst, std::size_t n, std::size_t r) {
  box_pass_strip<kRowGroup>(src, dst, n, r);
}
void box_pass_columns_plain(const float* src, float* dst, std::size_t n, std::size_t r) {
  box_pass_strip<kColumnGroup>(src, dst, n, r);
}
LQ_TARGET_AVX2 void box_pass_columns_avx2(const float* src, float* dst, std::size_t n, std::size_t r) {
  box_pass_strip<kColumnGroup>(src, dst, n, r);
}

// Three passes over a strip held in `a`, with `b` as the second buffer; the result ends in `b`.
void three_strip_passes(StripPass* pass, std::vector<float>& a, std::vector<float>& b, std::size_t n, std::size_t r) {
  pass(a.data(), b.data(), n, r);
  pass(b.data(), a.data(), n, r);
  pass(a.data(), b.data(), n, r);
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
void box_rows(std::span<const float> in, Floats& out, std::size_t width, std::size_t height, std::size_t r) {
  const std::size_t groups = (height + kRowGroup - 1) / kRowGroup;
  StripPass* const pass = simd_pick(box_pass_rows_plain, box_pass_rows_avx2, box_pass_rows_avx2);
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
      three_strip_passes(pass, a, b, width, r);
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
  StripPass* const pass = simd_pick(box_pass_columns_plain, box_pass_columns_avx2, box_pass_columns_avx2);
  par::for_chunks(groups, 1, [&](std::size_t gb, std::size_t ge) {
    auto [a, b] = thread_strips(kColumnGroup * height);
    for (std::size_t g = gb; g < ge; ++g) {
      const std::size_t x0 = g * kColumnGroup;
      const std::size_t cols = std::min(kColumnGroup, width - x0);
      for (std::size_t y = 0; y < height; ++y)
        std::copy_n(out.data() + y * width + x0, cols, a.data() + y * kColumnGroup);
      three_strip_passes(pass, a, b, height, r);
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

// Vectors of L doubles and L floats. Every operation on them works lane by lane, so each lane
// computes exactly what the plain arithmetic on one value does, whatever the vector width. The
// helpers hand vectors back through references: a returned vector would have no fixed calling
// convention in the plain build.
template <std::size_t L>
struct Lanes;
template <>
struct Lanes<4> {
  using Doubles = double __attribute__((vector_size(32)));
  using Floats = float __attribute__((vector_size(16)));
};
template <>
struct Lanes<8> {
  using Doubles = double __attribute__((vector_size(64)));
  using Floats = float __attribute__((vector_size(32)));
};

template <class D>
LQ_INLINE void load_doubles(D& v, const double* p) {
  std::memcpy(&v, p, sizeof v);
}
template <class D>
LQ_INLINE void load_floats(D& v, const float* p) {
  using F = decltype(__builtin_convertvector(v, typename Lanes<sizeof(D) / sizeof(double)>::Floats));
  F f;
  std::memcpy(&f, p, sizeof f);
  v = __builtin_convertvector(f, D);
}
template <class D>
LQ_INLINE void store_floats(float* p, const D& v) {
  const auto f = __builtin_convertvector(v, typename Lanes<sizeof(D) / sizeof(double)>::Floats);
  std::memcpy(p, &f, sizeof f);
}

// The shapes of the Gaussian's loops for one vector width: vectors of L doubles, kRowVectors of
// them carried through all taps of the row pass, kColumnVectors of them across the columns of
// the column pass.
template <std::size_t L, std::size_t RowVectors, std::size_t ColumnVectors>
struct GaussShape {
  using Doubles = typename Lanes<L>::Doubles;
  static constexpr std::size_t kRowStep = L * RowVectors;
  static constexpr std::size_t kRowVectors = RowVectors;
  static constexpr std::size_t kColumnStep = L * ColumnVectors;
  static constexpr std::size_t kColumnVectors = ColumnVectors;
  static constexpr std::size_t kLanes = L;
};
using NarrowGauss = GaussShape<4, 4, 2>;  // 16 row outputs, 8 columns
using WideGauss = GaussShape<8, 4, 1>;    // 32 row outputs, 8 columns

// The row pass of one row of n values: out[x] = Σ_k w[k] · row[clamp(x + k − half)], the
// products added in kernel order to a sum that starts at 0. The row is first widened to doubles
// in `padded` (n + 2·half values, each end repeated half times beyond it). The row `ahead` (the
// next one the run will read) is fetched into cache meanwhile.
template <class S>
LQ_INLINE void gaussian_row(const float* row, double* padded, const double* w, std::size_t half, float* out,
                            std::size_t n, const float* ahead) {
  using D = typename S::Doubles;
  const std::size_t taps = 2 * half + 1;
  for (std::size_t k = 0; k < half; ++k) padded[k] = static_cast<double>(row[0]);
  for (std::size_t x = 0; x < n; ++x) padded[half + x] = static_cast<double>(row[x]);
  for (std::size_t k = 0; k < half; ++k) padded[half + n + k] = static_cast<double>(row[n - 1]);
  std::size_t x = 0;
  for (; x + S::kRowStep <= n; x += S::kRowStep) {
    D a[S::kRowVectors] = {};
    const double* p = padded + x;
    for (std::size_t j = 0; j < S::kRowStep; j += 16) __builtin_prefetch(ahead + x + j);  // a line of 16 floats
    for (std::size_t k = 0; k < taps; ++k) {
      const double wk = w[k];
#pragma GCC unroll 8
      for (std::size_t j = 0; j < S::kRowVectors; ++j) {
        D v;
        load_doubles(v, p + k + S::kLanes * j);
        a[j] += wk * v;
      }
    }
#pragma GCC unroll 8
    for (std::size_t j = 0; j < S::kRowVectors; ++j) store_floats(out + x + S::kLanes * j, a[j]);
  }
  for (; x < n; ++x) {
    double s = 0.0;
    for (std::size_t k = 0; k < taps; ++k) s += w[k] * padded[x + k];
    out[x] = static_cast<float>(s);
  }
}

constexpr std::size_t kGaussRows = 4;  // output rows carried together by the column pass

// The column sums of `rows` output rows at columns [x, x + kColumnStep), rounded to floats.
template <class S>
LQ_INLINE void store_column_sums(float* out, std::size_t stride, std::size_t rows, std::size_t x,
                                 const typename S::Doubles (&a)[kGaussRows][S::kColumnVectors]) {
  for (std::size_t i = 0; i < rows; ++i)
    for (std::size_t j = 0; j < S::kColumnVectors; ++j) store_floats(out + i * stride + x + S::kLanes * j, a[i][j]);
}

// The columns [x, n) left over by the vector steps, one value at a time in kernel order.
LQ_INLINE void gaussian_column_tail(const float* const* src, float* out, std::size_t stride, std::size_t rows,
                                    std::size_t x, std::size_t n, const double* w, std::size_t taps) {
  for (; x < n; ++x)
    for (std::size_t i = 0; i < rows; ++i) {
      double s = 0.0;
      for (std::size_t k = 0; k < taps; ++k) s += w[k] * static_cast<double>(src[i + k][x]);
      out[i * stride + x] = static_cast<float>(s);
    }
}

// The column pass for `rows` (≤ kGaussRows) output rows, row i at out + i · stride, columns
// [0, n): out[i][x] = Σ_k w[k] · src[i + k][x] in kernel order. src holds the rows − 1 + taps
// input rows; every one read is shared by the output rows it reaches.
template <class S>
LQ_INLINE void gaussian_column_rows(const float* const* src, float* out, std::size_t stride, std::size_t rows,
                                    std::size_t n, const double* w, std::size_t taps) {
  using D = typename S::Doubles;
  const std::size_t span = rows - 1 + taps;
  std::size_t x = 0;
  for (; x + S::kColumnStep <= n; x += S::kColumnStep) {
    D a[kGaussRows][S::kColumnVectors] = {};
    for (std::size_t t = 0; t < span; ++t) {
      D v[S::kColumnVectors];
      for (std::size_t j = 0; j < S::kColumnVectors; ++j) load_floats(v[j], src[t] + x + S::kLanes * j);
#pragma GCC unroll 4
      for (std::size_t i = 0; i < kGaussRows; ++i) {
        // Output row i takes this input row as its tap t − i.
        if (i < rows && t >= i && t - i < taps) {
          const double wk = w[t - i];
          for (std::size_t j = 0; j < S::kColumnVectors; ++j) a[i][j] += wk * v[j];
        }
      }
    }
    store_column_sums<S>(out, stride, rows, x, a);
  }
  gaussian_column_tail(src, out, stride, rows, x, n, w, taps);
}

// The same for a full block of kGaussRows output rows and any kernel of at least 3 taps. The
// input rows come in three stretches: the first kGaussRows − 1 reach only the output rows above
// them, the middle ones all of them, the last kGaussRows − 1 only those below. Within each the
// output rows each one reaches are known when compiling, so the loops need no tap tests. The
// products and their order are those of the general version.
template <class S>
LQ_INLINE void gaussian_column_full(const float* const* src, float* out, std::size_t stride, std::size_t n,
                                    const double* w, std::size_t taps) {
  using D = typename S::Doubles;
  constexpr std::size_t kEdge = kGaussRows - 1;
  std::size_t x = 0;
  for (; x + S::kColumnStep <= n; x += S::kColumnStep) {
    D a[kGaussRows][S::kColumnVectors] = {};
    D v[S::kColumnVectors];
#pragma GCC unroll 4
    for (std::size_t t = 0; t < kEdge; ++t) {
      for (std::size_t j = 0; j < S::kColumnVectors; ++j) load_floats(v[j], src[t] + x + S::kLanes * j);
#pragma GCC unroll 4
      for (std::size_t i = 0; i <= t; ++i)
        for (std::size_t j = 0; j < S::kColumnVectors; ++j) a[i][j] += w[t - i] * v[j];
    }
    for (std::size_t t = kEdge; t < taps; ++t) {
      for (std::size_t j = 0; j < S::kColumnVectors; ++j) load_floats(v[j], src[t] + x + S::kLanes * j);
#pragma GCC unroll 4
      for (std::size_t i = 0; i < kGaussRows; ++i)
        for (std::size_t j = 0; j < S::kColumnVectors; ++j) a[i][j] += w[t - i] * v[j];
    }
#pragma GCC unroll 4
    for (std::size_t e = 0; e < kEdge; ++e) {
      const std::size_t t = taps + e;
      for (std::size_t j = 0; j < S::kColumnVectors; ++j) load_floats(v[j], src[t] + x + S::kLanes * j);
#pragma GCC unroll 4
      for (std::size_t i = e + 1; i < kGaussRows; ++i)
        for (std::size_t j = 0; j < S::kColumnVectors; ++j) a[i][j] += w[t - i] * v[j];
    }
    store_column_sums<S>(out, stride, kGaussRows, x, a);
  }
  gaussian_column_tail(src, out, stride, kGaussRows, x, n, w, taps);
}

// The same for a full block of kGaussRows output rows and a kernel of 2·Half + 1 taps known when
// compiling: every loop bound is a constant, so the loops unroll and the tap tests vanish. Small
// kernels spend most of their time on those tests otherwise. The products and their order are
// those of the general version.
template <class S, std::size_t Half>
LQ_INLINE void gaussian_column_block(const float* const* src, float* out, std::size_t stride, std::size_t n,
                                     const double* w) {
  using D = typename S::Doubles;
  constexpr std::size_t taps = 2 * Half + 1;
  constexpr std::size_t span = kGaussRows - 1 + taps;
  std::size_t x = 0;
  for (; x + S::kColumnStep <= n; x += S::kColumnStep) {
    D a[kGaussRows][S::kColumnVectors] = {};
#pragma GCC unroll 24
    for (std::size_t t = 0; t < span; ++t) {
      D v[S::kColumnVectors];
      for (std::size_t j = 0; j < S::kColumnVectors; ++j) load_floats(v[j], src[t] + x + S::kLanes * j);
#pragma GCC unroll 4
      for (std::size_t i = 0; i < kGaussRows; ++i) {
        if (t >= i && t - i < taps) {
          const double wk = w[t - i];
          for (std::size_t j = 0; j < S::kColumnVectors; ++j) a[i][j] += wk * v[j];
        }
      }
    }
    store_column_sums<S>(out, stride, kGaussRows, x, a);
  }
  gaussian_column_tail(src, out, stride, kGaussRows, x, n, w, taps);
}

// A block of rows of the column pass: a full block with the kernel length fixed when compiling
// for the small kernels and in three stretches for the others; a short last block and the kernel
// of one tap with tap tests.
template <class S>
LQ_INLINE void gaussian_columns(const float* const* src, float* out, std::size_t stride, std::size_t rows,
                                std::size_t n, const double* w, std::size_t half) {
  if (rows == kGaussRows && half > 0) {
    switch (half) {
      case 1: return gaussian_column_block<S, 1>(src, out, stride, n, w);
      case 2: return gaussian_column_block<S, 2>(src, out, stride, n, w);
      case 3: return gaussian_column_block<S, 3>(src, out, stride, n, w);
      case 4: return gaussian_column_block<S, 4>(src, out, stride, n, w);
      case 5: return gaussian_column_block<S, 5>(src, out, stride, n, w);
      case 6: return gaussian_column_block<S, 6>(src, out, stride, n, w);
      case 7: return gaussian_column_block<S, 7>(src, out, stride, n, w);
      case 8: return gaussian_column_block<S, 8>(src, out, stride, n, w);
      case 9: return gaussian_column_block<S, 9>(src, out, stride, n, w);
      case 10: return gaussian_column_block<S, 10>(src, out, stride, n, w);
      default: return gaussian_column_full<S>(src, out, stride, n, w, 2 * half + 1);
    }
  }
  gaussian_column_rows<S>(src, out, stride, rows, n, w, 2 * half + 1);
}

// What one run of output rows works with: the ring of row-pass rows, the widened input row and
// the table of the rows a column block reads.
struct GaussRun {
  std::span<const float> values;
  float* out;
  std::size_t width, height;
  const double* w;
  std::size_t half;
  float* ring;
  std::size_t ring_rows;
  double* padded;
  const float** src;
  const CancelFlag* cancel;
};

// Output rows [y_begin, y_end) of the Gaussian. The row pass writes its rows into the ring, just
// large enough for one block of the column pass, which reads them from there while they are
// still in cache. The column pass reads rows beyond the plane's edges as the edge row; the rows
// a run needs beyond its ends are computed again by the neighbouring runs, with the same result.
template <class S>
LQ_INLINE void gaussian_run(const GaussRun& g, std::size_t y_begin, std::size_t y_end) {
  const std::size_t taps = 2 * g.half + 1;
  const auto source_row = [&](std::size_t v) {  // input row v − half, clamped to the plane
    return v < g.half ? std::size_t{0} : std::min(v - g.half, g.height - 1);
  };
  std::size_t next = source_row(y_begin);  // the first row the ring does not hold yet
  for (std::size_t y = y_begin; y < y_end; y += kGaussRows) {
    if (is_cancelled(g.cancel)) return;
    const std::size_t rows = std::min(kGaussRows, y_end - y);
    for (const std::size_t last = source_row(y + rows - 1 + 2 * g.half); next <= last; ++next)
      gaussian_row<S>(g.values.data() + next * g.width, g.padded, g.w, g.half, g.ring + (next % g.ring_rows) * g.width,
                      g.width, g.values.data() + std::min(next + 1, g.height - 1) * g.width);
    for (std::size_t t = 0; t < rows - 1 + taps; ++t) g.src[t] = g.ring + (source_row(y + t) % g.ring_rows) * g.width;
    gaussian_columns<S>(g.src, g.out + y * g.width, g.width, rows, g.width, g.w, g.half);
  }
}

void gaussian_run_plain(const GaussRun& g, std::size_t y_begin, std::size_t y_end) {
  gaussian_run<NarrowGauss>(g, y_begin, y_end);
}
LQ_TARGET_AVX2 void gaussian_run_avx2(const GaussRun& g, std::size_t y_begin, std::size_t y_end) {
  gaussian_run<NarrowGauss>(g, y_begin, y_end);
}
LQ_TARGET_AVX512 void gaussian_run_avx512(const GaussRun& g, std::size_t y_begin, std::size_t y_end) {
  gaussian_run<WideGauss>(g, y_begin, y_end);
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
    const std::size_t sub = i > r ? i - r : 0;                 // clamp(i − r, 0, n − 1)
    sum += static_cast<double>(src[add]) - static_cast<double>(src[sub]);
  }
}

std::expected<Floats, Cancelled> box_blur_plane(std::span<const float> values, std::size_t width, std::size_t height,
                                                double radius, const CancelFlag* cancel) {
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
                                                     std::size_t height, double radius, const CancelFlag* cancel) {
  auto planes = gaussian_blur_planes(values, width, height, std::span<const double>(&radius, 1), cancel);
  if (!planes) return std::unexpected(planes.error());
  return std::move(planes->front());
}

std::expected<std::vector<Floats>, Cancelled> gaussian_blur_planes(std::span<const float> values, std::size_t width,
                                                                   std::size_t height, std::span<const double> radii,
                                                                   const CancelFlag* cancel) {
  check_plane(values, width, height);
  // One blur per radius: its weights, the length of its runs of rows and their count.
  struct Blur {
    std::vector<double> w;
    std::size_t run = 0, runs = 0;
  };
  std::vector<Blur> blurs(radii.size());
  std::vector<Floats> out(radii.size());
  // About one run of rows per thread, each a whole number of column blocks and long enough that
  // the rows computed twice at its ends stay a small part of it.
  const std::size_t threads = std::max<std::size_t>(1, par::thread_count());
  std::size_t jobs = 0;
  for (std::size_t i = 0; i < radii.size(); ++i) {
    if (radii[i] <= 0.0 || values.empty()) {
      out[i] = copy_values(values);
      continue;
    }
    const std::vector<float> kernel = gaussian_kernel(radii[i]);
    Blur& blur = blurs[i];
    blur.w.assign(kernel.begin(), kernel.end());
    std::size_t run = std::max((height + threads - 1) / threads, 8 * blur.w.size());
    blur.run = (run + kGaussRows - 1) / kGaussRows * kGaussRows;
    blur.runs = (height + blur.run - 1) / blur.run;
    out[i] = Floats(values.size());  // every value is written unless the blur is cancelled
    jobs += blur.runs;
  }
  if (jobs == 0) return out;
  if (is_cancelled(cancel)) return std::unexpected(Cancelled{});

  const auto run_at_level = simd_pick(gaussian_run_plain, gaussian_run_avx2, gaussian_run_avx512);
  par::for_chunks(jobs, 1, [&](std::size_t b, std::size_t e) {
    for (std::size_t job = b; job < e; ++job) {
      std::size_t i = 0, k = job;  // run k of blur i
      while (k >= blurs[i].runs) k -= blurs[i].runs, ++i;
      const Blur& blur = blurs[i];
      const std::size_t ring_rows = kGaussRows - 1 + blur.w.size();
      Floats ring(ring_rows * width);
      std::vector<double> padded(width + blur.w.size() - 1);
      std::vector<const float*> src(ring_rows);
      const GaussRun g{values,      out[i].data(), width,         height,     blur.w.data(), (blur.w.size() - 1) / 2,
                       ring.data(), ring_rows,     padded.data(), src.data(), cancel};
      const std::size_t y_begin = k * blur.run;
      const std::size_t y_end = std::min(height, y_begin + blur.run);
      run_at_level(g, y_begin, y_end);
    }
  });
  if (is_cancelled(cancel)) return std::unexpected(Cancelled{});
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

#pragma once
// Small pieces the restoration tools share among themselves.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "lq/core/buffer.h"
#include "lq/core/numeric.h"
#include "lq/core/par.h"

namespace lq::core::restore_detail {

// The index range [begin, end) of 0..n covered by lo .. hi (half-open, in pixel indices),
// with lo rounded down and hi rounded up; saturating, so NaN or huge values never index.
inline std::pair<std::size_t, std::size_t> pixel_span(double lo, double hi, std::size_t n) {
  const double f = std::floor(lo);
  const std::size_t b = f > 0.0 ? to_index(f, n) : 0;
  const double c = std::ceil(hi);
  const std::size_t e = c > 0.0 ? to_index(c, n) : 0;
  return {b, e > b ? e : b};
}

// Separable filter of a row-major grid with odd-length taps centred on each value: along rows
// with `tx`, then along columns of that result with `ty`; taps beyond an edge take the edge
// value. Sums are formed in doubles and stored as T after each pass.
template <class T, class Out>
void separable_filter(std::span<const T> grid, std::size_t w, std::size_t h, const std::vector<double>& tx,
                      const std::vector<double>& ty, Out& out) {
  if (grid.empty()) return;
  std::vector<T> mid(grid.size());
  const auto pass = [](const T* src, std::size_t n, std::size_t stride, const std::vector<double>& taps,
                       std::size_t i) {
    const std::ptrdiff_t r = static_cast<std::ptrdiff_t>(taps.size() / 2);
    double acc = 0.0;
    for (std::ptrdiff_t d = -r; d <= r; ++d) {
      const std::ptrdiff_t j = static_cast<std::ptrdiff_t>(i) + d;
      const std::size_t k = j < 0 ? 0 : std::min(static_cast<std::size_t>(j), n - 1);
      acc += taps[static_cast<std::size_t>(d + r)] * static_cast<double>(src[k * stride]);
    }
    return static_cast<T>(acc);
  };
  par::for_rows(h, [&](std::size_t y) {
    for (std::size_t x = 0; x < w; ++x) mid[y * w + x] = pass(grid.data() + y * w, w, 1, tx, x);
  });
  par::for_rows(h, [&](std::size_t y) {
    for (std::size_t x = 0; x < w; ++x) out[y * w + x] = pass(mid.data() + x, h, w, ty, y);
  });
}

// 2r + 1 normalised Gaussian weights, r = max(1, ceil(3 sigma)) (at most 4096); for a sigma
// that is not a positive number the single tap 1 between two zeros.
std::vector<double> gaussian_weights(double sigma);

}  // namespace lq::core::restore_detail

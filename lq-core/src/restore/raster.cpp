// Gaussian weights and plane resampling shared by the restoration tools.
#include <algorithm>
#include <cmath>

#include "lq/core/par.h"
#include "restore_internal.h"

namespace lq::core::restore_detail {

// Supplies normalised Gaussian taps and resizes single-channel planes. The taps are divided by
// their total so that filtering keeps the overall level. resize_plane computes output rows in
// parallel, each writing only its own row, and uses one method for both axes: block averages as
// soon as either axis shrinks, bilinear blending otherwise.
std::vector<double> gaussian_weights(double sigma) {
  if (!(sigma > 0.0)) return {0.0, 1.0, 0.0};
  const std::size_t r = std::max<std::size_t>(1, to_index(std::ceil(3.0 * sigma), 4096));
  std::vector<double> taps(2 * r + 1);
  double total = 0.0;
  for (std::size_t i = 0; i < taps.size(); ++i) {
    const double d = static_cast<double>(i) - static_cast<double>(r);
    taps[i] = std::exp(-d * d / (2.0 * sigma * sigma));
    total += taps[i];
  }
  for (double& t : taps) t /= total;
  return taps;
}

// The source is a wide and b high, the result n wide and m high. An empty source gives zeros.
Floats resize_plane(std::span<const float> values, std::size_t a, std::size_t b, std::size_t n, std::size_t m) {
  check(values.size() == checked_mul(a, b), "Plane dimensions do not match buffer length.");
  Floats out(checked_mul(n, m), 0.0f);
  if (n == 0 || m == 0 || a == 0 || b == 0) return out;
  const double sy = static_cast<double>(b) / static_cast<double>(m);
  const double sx = static_cast<double>(a) / static_cast<double>(n);
  const float* s = values.data();
  if (sx > 1.0 || sy > 1.0) {
    par::for_rows(m, [&](std::size_t j) {
      // Partly covered source rows count in full. Shrinking 5 rows to 2 averages rows 0..2 and
      // then 2..4, so row 2 is used twice.
      const std::size_t y1 = std::min(b, to_size(std::ceil(static_cast<double>(j + 1) * sy)));
      // Staying below y1 keeps at least one row in the span, so the divisor is never 0.
      const std::size_t y0 = std::min(to_size(std::floor(static_cast<double>(j) * sy)), y1 - 1);
      for (std::size_t i = 0; i < n; ++i) {
        const std::size_t x1 = std::min(a, to_size(std::ceil(static_cast<double>(i + 1) * sx)));
        const std::size_t x0 = std::min(to_size(std::floor(static_cast<double>(i) * sx)), x1 - 1);
        double sum = 0.0;
        for (std::size_t y = y0; y < y1; ++y)
          for (std::size_t x = x0; x < x1; ++x) sum += static_cast<double>(s[y * a + x]);
        out[j * n + i] = static_cast<float>(sum / static_cast<double>((y1 - y0) * (x1 - x0)));
      }
    });
    return out;
  }
  par::for_rows(m, [&](std::size_t j) {
    // Pixel centres are aligned, hence the two halves. Going from 2 to 4 rows gives positions 0
    // (raised from -0.25), 0.25, 0.75 and 1.25; the last has y0 = y1 = 1 and so repeats the edge.
    const double yf = std::max((static_cast<double>(j) + 0.5) * sy - 0.5, 0.0);
    const std::size_t y0 = std::min(to_size(std::floor(yf)), b - 1);
    const std::size_t y1 = std::min(y0 + 1, b - 1);
    const double fy = yf - static_cast<double>(y0);
    for (std::size_t i = 0; i < n; ++i) {
      const double xf = std::max((static_cast<double>(i) + 0.5) * sx - 0.5, 0.0);
      const std::size_t x0 = std::min(to_size(std::floor(xf)), a - 1);
      const std::size_t x1 = std::min(x0 + 1, a - 1);
      const double fx = xf - static_cast<double>(x0);
      const auto at = [&](std::size_t x, std::size_t y) { return static_cast<double>(s[y * a + x]); };
      const double top = at(x0, y0) + (at(x1, y0) - at(x0, y0)) * fx;
      const double bottom = at(x0, y1) + (at(x1, y1) - at(x0, y1)) * fx;
      out[j * n + i] = static_cast<float>(top + (bottom - top) * fy);
    }
  });
  return out;
}

}  // namespace lq::core::restore_detail

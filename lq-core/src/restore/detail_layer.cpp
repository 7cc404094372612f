// The plain detail layer: fine plus a quarter of medium detail, small values dropped, each
// bounded by the lightness range of its 3 x 3 neighbourhood.
#include "lq/core/restore/detail_layer.h"

#include <algorithm>
#include <cmath>

#include "lq/core/blur.h"
#include "lq/core/numeric.h"
#include "lq/core/par.h"

namespace lq::core {

// Computes a signed 16-bit detail value for each pixel. restore_detail builds a luma plane and its
// blurs at radius 2 and 6, then has restore_detail_pixel combine the three planes at each index.
// The planes must be finished before that pass starts; it only reads them and writes its own
// output element, so chunks can run in parallel.
std::int16_t restore_detail_pixel(std::span<const float> Y, std::span<const float> B2, std::span<const float> B6,
                                  std::size_t width, std::size_t height, std::size_t index) {
  const std::size_t n = checked_mul(width, height);
  check(index < n && Y.size() == n && B2.size() == n && B6.size() == n, "restore_detail_pixel: plane sizes");
  const std::size_t x = index % width, y = index / width;
  const float f = Y[index], d = B2[index], e = B6[index];
  float smallest = INFINITY, largest = -INFINITY;
  for (std::size_t yy = y > 0 ? y - 1 : 0; yy <= std::min(y + 1, height - 1); ++yy)
    for (std::size_t xx = x > 0 ? x - 1 : 0; xx <= std::min(x + 1, width - 1); ++xx) {
      const float v = Y[yy * width + xx];
      // A NaN neighbour is left out of the range. If the centre is NaN, the result becomes NaN and
      // the test on q turns it into 0.
      if (std::isnan(v)) continue;
      smallest = std::min(smallest, v);
      largest = std::max(largest, v);
    }
  // The bounds are a sixth of the room to the local extremes, each widened by 0.02. With f = 0.5
  // and a largest neighbour of 0.56, hi is 0.08 / 6, about 0.0133.
  const float lo = (smallest - 0.02f - f) / 6.0f;
  const float hi = (largest + 0.02f - f) / 6.0f;
  // With f - d = 0.01 and d - e = 0.02 this gives 0.015, and the next step shrinks it to 0.013.
  float v = (d - e) * 0.25f + (f - d);
  v = std::copysign(std::max(std::fabs(v) - 0.002f, 0.0f), v);
  if (v < lo) v = lo;
  if (v > hi) v = hi;
  const float q = std::round(v * 65535.0f);
  if (!(q == q)) return 0;
  return static_cast<std::int16_t>(std::clamp(q, -32767.0f, 32767.0f));
}

std::vector<std::int16_t> restore_detail(std::span<const std::uint16_t> pixels, std::size_t width, std::size_t height) {
  // Bad dimensions or a wrong pixel count give an empty result, not an error.
  if (width == 0 || height == 0 || width > SIZE_MAX / 3 / height || pixels.size() != width * height * 3) return {};
  const std::size_t n = width * height;
  Floats Y(n);
  par::for_chunks(n, 65536, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) {
      const std::uint16_t* p = pixels.data() + i * 3;
      Y[i] = (0.2126f * static_cast<float>(p[0]) + 0.7152f * static_cast<float>(p[1]) +
              0.0722f * static_cast<float>(p[2])) /
             65535.0f;
    }
  });
  const Floats B2 = *gaussian_blur_plane(Y, width, height, 2.0, nullptr);
  const Floats B6 = *gaussian_blur_plane(Y, width, height, 6.0, nullptr);
  std::vector<std::int16_t> out(n);
  par::for_chunks(n, 16384, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) out[i] = restore_detail_pixel(Y, B2, B6, width, height, i);
  });
  return out;
}

}  // namespace lq::core

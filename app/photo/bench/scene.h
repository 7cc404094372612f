#pragma once
// The photo-like picture the photo benchmarks decode and encode: smooth light with fine texture and
// some noise, 6000 × 4000 (24 megapixels); for decoding also with a border on the right, white or
// of one flat colour, as print files and scans have.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace lq::bench {

inline constexpr std::uint32_t kSceneWidth = 6000, kSceneHeight = 4000;
// The border's width, when there is one.
inline constexpr std::uint32_t kSceneBorder = 400;

enum class Border { none, white, flat };

// Row `y` of the scene, three samples a pixel, 0..1.
inline void scene_row(std::uint32_t y, std::vector<double>& out, Border border = Border::none) {
  std::minstd_rand rng(y);
  out.resize(std::size_t{kSceneWidth} * 3);
  for (std::uint32_t x = 0; x < kSceneWidth; ++x) {
    const double u = double(x) / kSceneWidth, v = double(y) / kSceneHeight;
    const double base[3] = {0.2 + 0.6 * u, 0.3 + 0.5 * v * (1 - u), 0.5 + 0.4 * std::sin(6.0 * u + 4.0 * v)};
    for (int c = 0; c < 3; ++c) {
      const double texture = 0.04 * std::sin(0.37 * double(x) + 0.23 * double(y) + c);
      const double noise = (double(rng() % 2001) - 1000.0) * 0.00002;
      out[std::size_t{x} * 3 + c] = std::clamp(base[c] + texture + noise, 0.0, 1.0);
    }
  }
  if (border == Border::none) return;
  const double value = border == Border::white ? 1.0 : 0.4;
  std::fill(out.begin() + std::ptrdiff_t{kSceneWidth - kSceneBorder} * 3, out.end(), value);
}

}  // namespace lq::bench

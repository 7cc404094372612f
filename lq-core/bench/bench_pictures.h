#pragma once
// The smooth test picture the benchmarks render: gradients and a slow wave in every channel.
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "lq/core/image.h"

namespace lq::core::bench {

inline RgbaImage test_picture(std::size_t w, std::size_t h) {
  std::vector<float> px(w * h * 4);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      float* p = &px[(y * w + x) * 4];
      const float u = static_cast<float>(x) / static_cast<float>(w);
      const float v = static_cast<float>(y) / static_cast<float>(h);
      p[0] = u * u;
      p[1] = 0.5f + 0.4f * std::sin(12.0f * u + 7.0f * v);
      p[2] = v * (1.0f - u);
      p[3] = 1.0f;
    }
  return RgbaImage(w, h, std::move(px));
}

}  // namespace lq::core::bench

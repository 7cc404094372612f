#pragma once
// The noise level of a photograph, in 8-bit steps.
#include <cstddef>
#include <cstdint>
#include <span>

namespace lq::core {

// 16-bit sRGB RGB pixels (width x height x 3). The 10th percentile of per-block Laplacian
// noise estimates over 64 x 64 blocks every 96 pixels; 0 when nothing can be measured, also
// when the pixel count does not match the size.
float estimate_noise_level(std::span<const std::uint16_t> pixels, std::size_t width, std::size_t height);

}  // namespace lq::core

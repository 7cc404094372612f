#pragma once
// The plain detail layer of a denoised photograph: per pixel, a signed lightness correction
// in 16-bit steps made of its fine detail and a quarter of its medium detail.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace lq::core {

// 16-bit sRGB RGB pixels (width x height x 3) to one value per pixel in -32767..32767; an
// empty layer when the pixel count does not match the size.
std::vector<std::int16_t> restore_detail(std::span<const std::uint16_t> pixels, std::size_t width, std::size_t height);
// One pixel's value from the luma plane Y and its blurs at radius 2 (B2) and 6 (B6).
std::int16_t restore_detail_pixel(std::span<const float> Y, std::span<const float> B2, std::span<const float> B6,
                                  std::size_t width, std::size_t height, std::size_t index);

}  // namespace lq::core

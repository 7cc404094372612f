#pragma once
// Mixing an AI-denoised photograph back with its source in OKLab: the guide built once per
// denoise run, the per-pixel mix, and the luminance band of an AI tool's area mask.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "lq/core/buffer.h"
#include "lq/core/mask.h"
#include "lq/core/restore/oklab.h"

namespace lq::core {

struct DenoiseMixGuide {
  std::vector<std::uint16_t> base;   // denoised lightness blurred at radius 6, 0..65535
  std::vector<std::int16_t> detail;  // source detail the denoised image lacks, in 1/16384
};

// OKLab of one 16-bit sRGB pixel.
OkLab oklab_of_rgb16(const std::uint16_t* rgb);
// OKLab lightness of every pixel of a 16-bit RGB image.
Floats oklab_lightness_plane(std::span<const std::uint16_t> pixels, std::size_t width, std::size_t height);

// Fails with a message when the two images do not both hold width x height x 3 values.
std::expected<DenoiseMixGuide, std::string> mix_denoised(std::span<const std::uint16_t> source,
                                                         std::span<const std::uint16_t> denoised, std::size_t width,
                                                         std::size_t height, float noise_level);
// One mixed pixel on the 0..65535 scale, unrounded. An index outside the guide gives the source.
std::array<float, 3> mix_denoised_rows(const DenoiseMixGuide& guide, std::size_t index, const std::uint16_t* source,
                                       const std::uint16_t* denoised, float strength);
// The area mask's luminance band at a linear RGB pixel; 1 when the band is off.
double restore_luma_weight(const MaskSpec& mask, double r, double g, double b);

}  // namespace lq::core

#pragma once
// "core.basic" on the graphics card: the 288-byte uniform block of the four stage kernels and
// the run that records the stages and the blurs between them into one submission.
#include <array>
#include <cstdint>
#include <optional>

#include "lq/core/basic.h"
#include "lq/core/gpu.h"
#include "lq/core/image.h"
#include "lq/gpu/context.h"

namespace lq::gpu {

// The whole photo an image belongs to: its size and the image's top-left pixel in it.
using PhotoFrame = lq::core::PictureGeometry;

// The uniform block as 72 words, with the switches the host needs to plan the run.
struct BasicUniforms {
  std::array<std::uint32_t, 72> words{};
  bool has_base = false, has_clarity = false, has_texture = false, has_haze = false, has_glow = false;
  double long_side = 0;  // of the whole photo: the blur radii scale with it
};
BasicUniforms basic_uniforms(const lq::core::BasicParams& params, std::size_t width, std::size_t height,
                             const PhotoFrame& frame, std::uint32_t stride);

// Whether an image of width x height may go to the card: 16 bytes a pixel within the device's
// largest buffer, and fewer than 2^32 pixels (the kernels' pixel index is 32-bit, whatever
// the buffer limit).
bool basic_fits(std::size_t width, std::size_t height, std::uint64_t max_buffer_size);

// The adjusted image, or none (declined: lost card, poisoned lock, an error on the card, a
// failed read-back).
std::optional<lq::core::RgbaImage> run_basic_kernels(GpuContext& context, const lq::core::RgbaImage& image,
                                                     const lq::core::BasicParams& params, const PhotoFrame& frame);

}  // namespace lq::gpu

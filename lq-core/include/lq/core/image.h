#pragma once
// The engine's buffers (linear RGBA images, 16-bit sRGB sources, planes) and the
// conversions between them, 8-bit sRGB bytes and the area-average downscales.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "lq/core/buffer.h"

namespace lq::core {

using lq::Bytes;
using lq::Floats;
using lq::Samples16;

// Floating-point RGBA pixels in linear light, rows top to bottom, no padding.
struct RgbaImage {
  Floats pixels;
  std::size_t width = 0;
  std::size_t height = 0;

  // Validating constructor: positive sizes and exactly width*height*4 values.
  RgbaImage(std::size_t width, std::size_t height, Floats pixels);
  RgbaImage(std::size_t width, std::size_t height, const std::vector<float>& pixels);

  std::size_t pixel_count() const { return width * height; }
  float* row(std::size_t y) { return pixels.data() + y * width * 4; }
  const float* row(std::size_t y) const { return pixels.data() + y * width * 4; }
};

// 16-bit sRGB-encoded RGB source pixels of an open photo. The samples start unset: whoever makes
// one writes every sample (a decoder, a restoration), or fills it.
struct Rgb16Image {
  Samples16 pixels;
  std::size_t width = 0;
  std::size_t height = 0;
};

// One channel of floats.
struct Plane {
  Floats data;
  std::size_t width = 0;
  std::size_t height = 0;

  Plane(std::size_t width, std::size_t height, Floats data);
  Plane(std::size_t width, std::size_t height, const std::vector<float>& data);
  Plane(std::size_t width, std::size_t height, float value = 0.0f);
};

struct PixelRect {
  std::size_t x = 0;
  std::size_t y = 0;
  std::size_t width = 0;
  std::size_t height = 0;
  bool operator==(const PixelRect&) const = default;
};

// An image of the given size with every component 0, alpha included.
RgbaImage new_image(std::size_t width, std::size_t height);
// Checks the length only and takes ownership of the values.
Rgb16Image wrap_rgb16(std::size_t width, std::size_t height, Samples16 values);

RgbaImage image_from_srgb8(std::span<const std::uint8_t> bytes, std::size_t width, std::size_t height,
                           std::size_t channels);
Bytes image_to_8bit(const RgbaImage& image, std::size_t channels);
// The same bytes written into `out`, which holds exactly pixel_count() * channels bytes.
void image_to_8bit(const RgbaImage& image, std::size_t channels, std::span<std::uint8_t> out);

RgbaImage downscale_to_width(const RgbaImage& image, std::size_t width);
RgbaImage source_to_width(const Rgb16Image& source, std::size_t width);
RgbaImage source_to_long_side(const Rgb16Image& source, std::size_t long_side);
RgbaImage source_region(const Rgb16Image& source, const PixelRect& rect);
RgbaImage crop_image(const RgbaImage& image, std::size_t x, std::size_t y, std::size_t width, std::size_t height);
// Copies made by the parallel pool: a full-size copy on one thread is a long serial pass.
Floats copy_values(std::span<const float> values);
RgbaImage copy_image(const RgbaImage& image);

// Process-wide lookup tables, built once on first use.
const std::array<float, 65537>& linear_to_srgb_table();
const std::array<float, 65536>& srgb16_to_linear_table();
const std::array<float, 65536>& srgb16_to_linear_table_single();
// The 8-bit sRGB byte of a linear value (non-finite and negative give 0, above 1 gives 255),
// through thresholds; the _direct form evaluates the power and serves to check it.
std::uint8_t srgb8_from_linear(float value);
std::uint8_t srgb8_from_linear_direct(float value);
// Interpolated sRGB encode through linear_to_srgb_table.
float linear_to_srgb_lookup(float x);

}  // namespace lq::core

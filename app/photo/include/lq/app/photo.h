#pragma once
// Reading photo files (JPEG, PNG, TIFF; 8, 16 and floating-point samples) into the upright
// 16-bit working-space source, and writing results as JPEG, 16-bit TIFF or PNG with their
// colour profile and rebuilt EXIF block.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lq/app/exif.h"
#include "lq/app/icc.h"
#include "lq/core/buffer.h"
#include "lq/core/image.h"

namespace lq::app {

struct PhotoMeta {
  ColourInfo colour;
  std::optional<ExifBlock> exif;
};

struct DecodedPhoto {
  lq::core::Rgb16Image image;
  std::uint8_t bits = 8;  // 8, 16, or 32 for floating-point samples
  PhotoMeta meta;
};

// The most a decoder may allocate for one photo's decoded samples.
inline constexpr std::uint64_t kDecodeMemoryLimit = 512ull * 1024 * 1024;

std::expected<DecodedPhoto, std::string> read_photo(const std::string& path);

// Linear light to sRGB-encoded values: 16,385 entries spaced by the square root of the value.
const std::array<float, 16385>& srgb_encode_table();
// A linear value encoded through srgb_encode_table as a 16-bit sample.
std::uint16_t encode_srgb16(float linear);

std::expected<void, std::string> write_photo(const std::string& path, std::uint32_t width, std::uint32_t height,
                                             std::vector<std::uint16_t> pixels, std::uint8_t bits,
                                             const PhotoMeta& meta);
lq::Bytes samples_to_8bit(std::span<const std::uint16_t> samples);

}  // namespace lq::app

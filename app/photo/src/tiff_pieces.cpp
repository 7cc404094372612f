// One strip or tile of a TIFF read into memory that starts as zero samples, and the two codecs
// that need more than that: deflate data that libdeflate stops short of, and WebP pictures
// narrower than their strip or tile.
#include "tiff_pieces.h"

#include <webp/decode.h>

#include <algorithm>
#include <bit>
#include <vector>

#include "lq/app/photo.h"

namespace lq::app::detail {
namespace {

// Planted as the last byte of a deflate strip's data before it is read, then another where a
// sample of the data itself had the first's value.
constexpr std::uint8_t kPlanted = 0xA7, kPlantedAgain = 0x58;

std::uint16_t field_or(TIFF* tif, ttag_t tag, std::uint16_t otherwise) {
  std::uint16_t v = otherwise;
  TIFFGetField(tif, tag, &v);
  return v;
}

}  // namespace

bool is_deflate(std::uint16_t compression) {
  return compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE;
}

void decode_deflate_through_zlib(TIFF* tif, bool on) {
  TIFFSetField(tif, TIFFTAG_DEFLATE_SUBCODEC, on ? DEFLATE_SUBCODEC_ZLIB : DEFLATE_SUBCODEC_LIBDEFLATE);
}

std::optional<std::uint32_t> webp_width(TIFF* tif, std::uint32_t index) {
  // The caller has checked that every strip lies within the file.
  const std::uint64_t size = TIFFGetStrileByteCount(tif, index);
  if (size == 0 || size > kDecodeMemoryLimit) return std::nullopt;
  std::vector<std::uint8_t> data(static_cast<std::size_t>(size));
  const auto n = static_cast<tmsize_t>(data.size());
  const tmsize_t got = TIFFIsTiled(tif) ? TIFFReadRawTile(tif, index, data.data(), n)
                                        : TIFFReadRawStrip(tif, index, data.data(), n);
  int width = 0, height = 0;
  if (got <= 0 || !WebPGetInfo(data.data(), static_cast<std::size_t>(got), &width, &height) || width <= 0)
    return std::nullopt;
  return static_cast<std::uint32_t>(width);
}

PieceReader::PieceReader(TIFF* tif, std::uint32_t stored, std::uint32_t bytes)
    : tif_(tif), tiled_(TIFFIsTiled(tif) != 0), stride_(stored), bytes_(bytes) {
  const std::uint16_t compression = field_or(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  deflate_ = is_deflate(compression);
  webp_ = compression == COMPRESSION_WEBP;
  if (deflate_) predictor_ = field_or(tif, TIFFTAG_PREDICTOR, PREDICTOR_NONE);
  const bool swapped = TIFFIsByteSwapped(tif) != 0;
  file_little_endian_ = (std::endian::native == std::endian::little) != swapped;
}

bool PieceReader::read_cleared(std::uint32_t index, std::span<std::uint8_t> into, std::optional<std::uint8_t> planted,
                               bool zero) {
  if (!zero) std::fill(into.begin(), into.end(), std::uint8_t{0});
  if (planted && !into.empty()) into.back() = *planted;
  // A tile is read whole (the size libtiff takes for none): an uncompressed one then holds to its
  // byte count, as it always did, where a strip reads on into the next bytes.
  const auto n = static_cast<tmsize_t>(into.size());
  return (tiled_ ? TIFFReadEncodedTile(tif_, index, into.data(), -1)
                 : TIFFReadEncodedStrip(tif_, index, into.data(), n)) >= 0;
}

// The last byte of the data as the codec wrote it (or left it), from the samples libtiff made of
// it: its predictor adds each sample to the one `stride_` before it in the row (the floating-point
// one byte by byte, in planes of significance, most significant first), and samples of more than
// a byte are turned from the file's order into the machine's.
std::uint8_t PieceReader::last_data_byte(std::span<const std::uint8_t> piece, std::size_t row_bytes) const {
  const std::uint8_t* row = piece.data() + piece.size() - row_bytes;
  constexpr bool little = std::endian::native == std::endian::little;
  if (predictor_ == PREDICTOR_FLOATINGPOINT) {
    const std::size_t samples = row_bytes / bytes_;
    auto summed = [&](std::size_t j) {
      const std::size_t plane = j / samples, i = j % samples;
      return row[bytes_ * i + (little ? bytes_ - 1 - plane : plane)];
    };
    const std::size_t j = row_bytes - 1;
    return j < stride_ ? summed(j) : static_cast<std::uint8_t>(summed(j) - summed(j - stride_));
  }
  auto value = [&](std::size_t i) {
    std::uint64_t v = 0;
    for (std::size_t b = 0; b < bytes_; ++b) {
      const std::uint64_t byte = row[i * bytes_ + (little ? bytes_ - 1 - b : b)];
      v = v << 8 | byte;
    }
    return v;
  };
  const std::size_t samples = row_bytes / bytes_;
  std::uint64_t v = value(samples - 1);
  if (predictor_ == PREDICTOR_HORIZONTAL && samples > stride_) v -= value(samples - 1 - stride_);
  return static_cast<std::uint8_t>(file_little_endian_ ? v >> (8 * (bytes_ - 1)) : v);
}

bool PieceReader::read_deflate(std::uint32_t index, std::span<std::uint8_t> into, std::size_t row_bytes, bool zero) {
  if (!read_cleared(index, into, kPlanted, zero)) return false;
  if (last_data_byte(into, row_bytes) != kPlanted) return true;
  if (!read_cleared(index, into, kPlantedAgain)) return false;
  if (last_data_byte(into, row_bytes) != kPlantedAgain) return true;  // the data's own byte
  decode_deflate_through_zlib(tif_, true);
  const bool whole = read_cleared(index, into, std::nullopt);
  decode_deflate_through_zlib(tif_, false);
  // Where zlib meets damage libdeflate stopped before, what libdeflate decodes, as before.
  return whole || read_cleared(index, into, std::nullopt);
}

bool PieceReader::read(std::uint32_t index, std::span<std::uint8_t> into, std::size_t row_bytes, std::uint32_t width,
                       bool zero) {
  if (into.empty() || row_bytes == 0 || into.size() % row_bytes != 0) return false;
  if (tiled_ && into.size() != static_cast<std::size_t>(TIFFTileSize(tif_))) return false;
  if (deflate_) return read_deflate(index, into, row_bytes, zero);
  if (!read_cleared(index, into, std::nullopt, zero)) return false;
  if (!webp_) return true;
  const std::optional<std::uint32_t> coded = webp_width(tif_, index);
  if (!coded || *coded >= width) return true;
  const std::size_t pixel = row_bytes / width, from = std::size_t{*coded} * pixel;
  for (std::size_t at = 0; at < into.size(); at += row_bytes)
    std::fill(into.begin() + static_cast<std::ptrdiff_t>(at + from),
              into.begin() + static_cast<std::ptrdiff_t>(at + row_bytes), std::uint8_t{0});
  return true;
}

}  // namespace lq::app::detail

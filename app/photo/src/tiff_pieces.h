#pragma once
// One strip or tile of a TIFF read into memory that starts as zero samples, whatever its coding:
// what the data holds is libtiff's decoding of it, what no data holds stays zero.
#include <tiffio.h>

#include <cstdint>
#include <optional>
#include <span>

namespace lq::app::detail {

// Reads the strips or tiles of one image as stored (a plane's where planes are separate) into
// memory of the caller's, which it clears before each read unless the caller cleared it and read
// nothing else into it, so that nothing a codec leaves unwritten shows what the memory held or
// another strip's rows. Two codecs need more:
// - Deflate: libtiff's decoder of a whole strip or tile (libdeflate) stops, without a word, before
//   the first block whose output runs past its end where the data holds more than the strip. The
//   last byte of the data is planted before the read and looked for after it (a second read with
//   another byte tells a sample of that value from one left unwritten); where it was left
//   unwritten the strip is read again through zlib, which decodes it as far as the data goes.
// - WebP: libtiff decodes a picture narrower than its strip or tile without a word, in memory of
//   its own that it reuses, and copies the columns beyond it too: they are cleared after the read.
class PieceReader {
 public:
  // `stored` samples of `bytes` bytes a pixel in one strip or tile.
  PieceReader(TIFF* tif, std::uint32_t stored, std::uint32_t bytes);

  // Strip or tile `index`, `into.size()` bytes in rows of `row_bytes` (`width` pixels), into
  // memory that is all zero already where `zero`; false where libtiff fails (its error reported as
  // libtiff reports it).
  bool read(std::uint32_t index, std::span<std::uint8_t> into, std::size_t row_bytes, std::uint32_t width, bool zero);

 private:
  bool read_cleared(std::uint32_t index, std::span<std::uint8_t> into, std::optional<std::uint8_t> planted,
                    bool zero = false);
  bool read_deflate(std::uint32_t index, std::span<std::uint8_t> into, std::size_t row_bytes, bool zero);
  std::uint8_t last_data_byte(std::span<const std::uint8_t> piece, std::size_t row_bytes) const;

  TIFF* tif_;
  bool tiled_, deflate_, webp_;
  std::uint16_t predictor_ = PREDICTOR_NONE;
  std::uint32_t stride_, bytes_;
  bool file_little_endian_;
};

// Whether `compression` is deflate (the Adobe code or the old one).
bool is_deflate(std::uint16_t compression);

// Has libtiff decode deflate through zlib, which decodes a strip or tile as far as its data goes
// (and, unlike libdeflate, takes no account of the data's checksum), or through libdeflate again.
void decode_deflate_through_zlib(TIFF* tif, bool on);

// The width of the WebP picture of strip or tile `index`; none where it cannot be read.
std::optional<std::uint32_t> webp_width(TIFF* tif, std::uint32_t index);

}  // namespace lq::app::detail

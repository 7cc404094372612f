#pragma once
// One strip or tile of a TIFF, or one plane of it, read as a piece: libtiff decodes it into memory
// of the caller's that no other piece's rows show through, and what its data holds is all that
// shows. Both readers of photo TIFFs read every piece this way; the RGBA reader then converts
// the pieces' colour.
#include <tiffio.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lq::app::detail {

// What libtiff's error and warning handlers noted while a file is read.
struct LibtiffReports {
  std::string error;             // libtiff's first error
  std::size_t errors = 0;        // how many libtiff reported
  std::size_t short_frames = 0;  // JPEG frames coding fewer rows or columns than their strip or tile
};

// Whether libtiff's warning `fmt` says that a JPEG frame codes fewer rows or columns than its
// strip or tile (libtiff then decodes what the frame codes and leaves the rest as it was).
bool is_short_frame_warning(const char* fmt);

// Reads the strips or tiles of one image, a plane's where planes are separate. Each coding is read
// so that every byte of a piece is either decoded from its data or zero:
// - Uncompressed, PackBits, LZW, LZMA and Zstandard data decode the whole piece or fail (libtiff
//   reports data that ends early as an error): nothing more is needed.
// - Deflate: libtiff's decoder of a whole piece (libdeflate) stops, without a word, before the
//   first block whose output runs past its end where the data holds more than the piece. The
//   last byte of the data is planted before the read and looked for after it; where it is still
//   there, the data's checksum (or a second read with another byte) tells a byte of that value
//   from one left unwritten, and a piece left short is read again through zlib, which decodes it
//   as far as its data goes.
// - JPEG: a frame coding fewer rows or columns than its piece draws libtiff's warning; only then
//   is the piece read again into cleared memory.
// - WebP: libtiff decodes the picture of a piece into rows of the codec's, each as wide as the
//   piece's pixels with all their samples, and hands over the first bytes of them (all of them
//   where planes are interleaved; where they are separate, a plane's strip or tile is the first
//   part of that picture, as libtiff's writer lays it out). What a picture narrower or shorter
//   than those rows leaves unwritten is zero.
// - Any other coding (fax, old-style JPEG, ...) is read into cleared memory.
class PieceReader {
 public:
  // `stored` samples of `bytes` bytes a pixel in one piece (sub-byte samples count as 1 byte).
  PieceReader(TIFF* tif, LibtiffReports& reports, std::uint32_t stored, std::uint32_t bytes);

  // Piece `index`, `into.size()` bytes in rows of `row_bytes`. An uncompressed strip is read at
  // its full size from its offset, on into the next bytes where its byte count is short, unless
  // `held_to_count`; a tile always holds to its byte count. False where libtiff fails (its error
  // reported as libtiff reports it).
  bool read(std::uint32_t index, std::span<std::uint8_t> into, std::size_t row_bytes, bool held_to_count = false);

 private:
  enum class Coding { Whole, Deflate, Jpeg, Webp, Other };
  bool read_once(std::uint32_t index, std::span<std::uint8_t> into, bool held_to_count);
  bool read_deflate(std::uint32_t index, std::span<std::uint8_t> into, std::size_t row_bytes, bool held_to_count);
  bool checksum_holds(std::uint32_t index, std::span<const std::uint8_t> piece, std::size_t row_bytes);
  std::uint8_t data_byte(const std::uint8_t* row, std::size_t row_bytes, std::size_t j) const;
  void clear_beyond_webp_picture(std::uint32_t index, std::span<std::uint8_t> piece);

  TIFF* tif_;
  LibtiffReports& reports_;
  Coding coding_ = Coding::Other;
  bool tiled_;
  std::uint16_t predictor_ = PREDICTOR_NONE;
  std::uint32_t stride_, bytes_;
  bool file_little_endian_;
  std::vector<std::uint8_t> scratch_;
};

}  // namespace lq::app::detail

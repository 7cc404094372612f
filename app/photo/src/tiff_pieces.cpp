// One strip or tile of a TIFF, or one plane of it, read as a piece, whatever its coding: every
// byte is decoded from its data or zero.
#include "tiff_pieces.h"

#include <libdeflate.h>
#include <webp/decode.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <string_view>

#include "lq/app/photo.h"

namespace lq::app::detail {
namespace {

// Planted as the last byte of a deflate piece's data before it is read, then another where a
// byte of the data itself had the first's value and its checksum could not tell.
constexpr std::uint8_t kPlanted = 0xA7, kPlantedAgain = 0x58;

// Enough of a WebP picture's data for its width and height (RIFF header and first chunk's header).
constexpr std::size_t kWebpHeader = 64;

std::uint16_t field_or(TIFF* tif, ttag_t tag, std::uint16_t otherwise) {
  std::uint16_t v = otherwise;
  TIFFGetFieldDefaulted(tif, tag, &v);
  return v;
}

// Has libtiff decode deflate through zlib, which decodes a piece as far as its data goes and
// fails where the data holds less, or through libdeflate again.
void decode_deflate_through_zlib(TIFF* tif, bool on) {
  TIFFSetField(tif, TIFFTAG_DEFLATE_SUBCODEC, on ? DEFLATE_SUBCODEC_ZLIB : DEFLATE_SUBCODEC_LIBDEFLATE);
}

// The first `n` bytes of piece `index`'s data (fewer where it holds fewer).
std::vector<std::uint8_t> raw_data(TIFF* tif, std::uint32_t index, std::uint64_t n) {
  n = std::min<std::uint64_t>(n, TIFFGetStrileByteCount(tif, index));
  if (n == 0 || n > kDecodeMemoryLimit) return {};
  std::vector<std::uint8_t> data(static_cast<std::size_t>(n));
  const auto size = static_cast<tmsize_t>(n);
  const tmsize_t got = TIFFIsTiled(tif) ? TIFFReadRawTile(tif, index, data.data(), size)
                                        : TIFFReadRawStrip(tif, index, data.data(), size);
  data.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return data;
}

struct PictureSize {
  std::uint32_t width, height;
};

// The width and height of the WebP picture of piece `index`; none where they cannot be read.
std::optional<PictureSize> webp_size(TIFF* tif, std::uint32_t index) {
  for (const std::uint64_t n : {std::uint64_t{kWebpHeader}, std::uint64_t{kDecodeMemoryLimit}}) {
    const std::vector<std::uint8_t> data = raw_data(tif, index, n);
    int width = 0, height = 0;
    if (!data.empty() && WebPGetInfo(data.data(), data.size(), &width, &height) && width > 0 && height > 0)
      return PictureSize{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
    if (data.size() < n) break;  // all of it was read
  }
  return std::nullopt;
}

}  // namespace

bool is_short_frame_warning(const char* fmt) {
  return fmt && std::string_view(fmt).starts_with("Improper JPEG strip/tile size");
}

PieceReader::PieceReader(TIFF* tif, LibtiffReports& reports, std::uint32_t stored, std::uint32_t bytes)
    : tif_(tif), reports_(reports), tiled_(TIFFIsTiled(tif) != 0), stride_(stored), bytes_(std::max(bytes, 1u)) {
  switch (field_or(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE)) {
    case COMPRESSION_NONE:
    case COMPRESSION_PACKBITS:
    case COMPRESSION_LZW:
    case COMPRESSION_LZMA:
    case COMPRESSION_ZSTD: coding_ = Coding::Whole; break;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: coding_ = Coding::Deflate; break;
    case COMPRESSION_JPEG: coding_ = Coding::Jpeg; break;
    case COMPRESSION_WEBP: coding_ = Coding::Webp; break;
    default: coding_ = Coding::Other; break;
  }
  if (coding_ == Coding::Deflate) predictor_ = field_or(tif, TIFFTAG_PREDICTOR, PREDICTOR_NONE);
  const bool swapped = TIFFIsByteSwapped(tif) != 0;
  file_little_endian_ = (std::endian::native == std::endian::little) != swapped;
}

bool PieceReader::read_once(std::uint32_t index, std::span<std::uint8_t> into, bool held_to_count) {
  // A tile is read whole (the size libtiff takes for none), which holds an uncompressed one to its
  // byte count; a strip given its size reads on into the next bytes.
  const auto n = held_to_count ? tmsize_t{-1} : static_cast<tmsize_t>(into.size());
  return (tiled_ ? TIFFReadEncodedTile(tif_, index, into.data(), -1)
                 : TIFFReadEncodedStrip(tif_, index, into.data(), n)) >= 0;
}

// Byte `j` of a row of the codec's output, from the samples libtiff made of it: its predictor adds
// each sample to the one `stride_` before it in the row (the floating-point one byte by byte, in
// planes of significance, most significant first), and samples of more than a byte are turned
// from the file's order into the machine's.
std::uint8_t PieceReader::data_byte(const std::uint8_t* row, std::size_t row_bytes, std::size_t j) const {
  constexpr bool little = std::endian::native == std::endian::little;
  const std::size_t samples = row_bytes / bytes_;
  if (predictor_ == PREDICTOR_FLOATINGPOINT) {
    auto summed = [&](std::size_t k) {
      const std::size_t plane = k / samples, i = k % samples;
      return row[bytes_ * i + (little ? bytes_ - 1 - plane : plane)];
    };
    return j < stride_ ? summed(j) : static_cast<std::uint8_t>(summed(j) - summed(j - stride_));
  }
  auto value = [&](std::size_t i) {
    std::uint64_t v = 0;
    for (std::size_t b = 0; b < bytes_; ++b) v = v << 8 | row[i * bytes_ + (little ? bytes_ - 1 - b : b)];
    return v;
  };
  const std::size_t i = j / bytes_, b = j % bytes_;
  std::uint64_t v = value(i);
  if (predictor_ == PREDICTOR_HORIZONTAL && i >= stride_) v -= value(i - stride_);
  return static_cast<std::uint8_t>(v >> (8 * (file_little_endian_ ? b : bytes_ - 1 - b)));
}

// Whether the Adler-32 checksum that ends the zlib data of piece `index` (its last four bytes, as
// every writer stores it) is that of the bytes the codec made of it: then all of the piece was
// decoded. Where the data ends otherwise, false.
bool PieceReader::checksum_holds(std::uint32_t index, std::span<const std::uint8_t> piece, std::size_t row_bytes) {
  const std::uint64_t offset = TIFFGetStrileOffset(tif_, index), count = TIFFGetStrileByteCount(tif_, index);
  if (count < 6) return false;
  std::uint8_t tail[4];
  const thandle_t file = TIFFClientdata(tif_);
  const toff_t at = offset + count - 4;
  if (TIFFGetSeekProc(tif_)(file, at, SEEK_SET) != at || TIFFGetReadProc(tif_)(file, tail, 4) != 4) return false;
  const std::uint32_t stored = std::uint32_t{tail[0]} << 24 | std::uint32_t{tail[1]} << 16 |
                               std::uint32_t{tail[2]} << 8 | tail[3];
  const bool as_made = predictor_ == PREDICTOR_NONE &&
                       (bytes_ == 1 || file_little_endian_ == (std::endian::native == std::endian::little));
  std::span<const std::uint8_t> made = piece;
  if (!as_made) {
    scratch_.resize(piece.size());
    for (std::size_t at_row = 0; at_row < piece.size(); at_row += row_bytes)
      for (std::size_t j = 0; j < row_bytes; ++j) scratch_[at_row + j] = data_byte(piece.data() + at_row, row_bytes, j);
    made = scratch_;
  }
  return libdeflate_adler32(1, made.data(), made.size()) == stored;
}

bool PieceReader::read_deflate(std::uint32_t index, std::span<std::uint8_t> into, std::size_t row_bytes,
                               bool held_to_count) {
  const std::uint8_t* last_row = into.data() + into.size() - row_bytes;
  auto last_byte = [&] { return data_byte(last_row, row_bytes, row_bytes - 1); };
  into.back() = kPlanted;
  if (!read_once(index, into, held_to_count)) return false;
  if (last_byte() != kPlanted || checksum_holds(index, into, row_bytes)) return true;
  into.back() = kPlantedAgain;
  if (!read_once(index, into, held_to_count)) return false;
  if (last_byte() != kPlantedAgain) return true;  // the data's own byte
  // Left short: zlib decodes as far as the data goes, and fails where it meets damage that
  // libdeflate stopped before; then libdeflate's reading stands, what it left unwritten zero.
  const LibtiffReports before = reports_;
  decode_deflate_through_zlib(tif_, true);
  const bool whole = read_once(index, into, held_to_count);
  decode_deflate_through_zlib(tif_, false);
  if (whole) return true;
  reports_ = before;
  std::fill(into.begin(), into.end(), std::uint8_t{0});
  return read_once(index, into, held_to_count);
}

// libtiff decodes a WebP picture into rows as wide as the piece's pixels with all their samples
// and hands over the first `piece.size()` bytes of them: what a narrower or shorter picture left
// unwritten there (the memory of the codec's, or the piece's own) becomes zero.
void PieceReader::clear_beyond_webp_picture(std::uint32_t index, std::span<std::uint8_t> piece) {
  const std::optional<PictureSize> picture = webp_size(tif_, index);
  if (!picture) return;
  std::uint32_t width = 0;
  TIFFGetField(tif_, tiled_ ? TIFFTAG_TILEWIDTH : TIFFTAG_IMAGEWIDTH, &width);
  const std::size_t samples = field_or(tif_, TIFFTAG_SAMPLESPERPIXEL, 1);
  const std::size_t codec_row = std::size_t{width} * samples;
  if (codec_row == 0) return;
  const std::size_t written = std::min<std::size_t>(codec_row, std::size_t{picture->width} * samples);
  for (std::size_t at = 0, r = 0; at < piece.size(); at += codec_row, ++r) {
    const std::size_t end = std::min(at + codec_row, piece.size());
    const std::size_t from = r < picture->height ? std::min(at + written, end) : at;
    std::fill(piece.begin() + static_cast<std::ptrdiff_t>(from), piece.begin() + static_cast<std::ptrdiff_t>(end),
              std::uint8_t{0});
  }
}

bool PieceReader::read(std::uint32_t index, std::span<std::uint8_t> into, std::size_t row_bytes, bool held_to_count) {
  if (into.empty() || row_bytes == 0 || into.size() % row_bytes != 0) return false;
  if (tiled_ && into.size() != static_cast<std::size_t>(TIFFTileSize(tif_))) return false;
  switch (coding_) {
    case Coding::Whole: return read_once(index, into, held_to_count);
    case Coding::Deflate: return read_deflate(index, into, row_bytes, held_to_count);
    case Coding::Jpeg: {
      const std::size_t before = reports_.short_frames;
      if (!read_once(index, into, held_to_count)) return false;
      if (reports_.short_frames == before) return true;
      std::fill(into.begin(), into.end(), std::uint8_t{0});
      return read_once(index, into, held_to_count);
    }
    case Coding::Webp:
      if (!read_once(index, into, held_to_count)) return false;
      clear_beyond_webp_picture(index, into);
      return true;
    case Coding::Other: break;
  }
  std::fill(into.begin(), into.end(), std::uint8_t{0});
  return read_once(index, into, held_to_count);
}

}  // namespace lq::app::detail

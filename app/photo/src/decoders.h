#pragma once
// The three decoders behind read_photo. Each reads the embedded profile, the EXIF block and
// the orientation from the file's headers before it decodes the pixels, and refuses to
// allocate more than kDecodeMemoryLimit for the samples.
#include <cstdint>
#include <cstdio>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "lq/core/buffer.h"

namespace lq::app::detail {

// Decoded samples in the file's own layout: `channels` interleaved values per pixel, grey
// (value 0 is the grey level) or RGB (values 0..2), rows top to bottom as stored. A decoder
// writes every sample: what a damaged file holds no data for is zero, never what the memory held.
struct RawImage {
  enum class Kind { U8, U16, F32 };
  std::size_t width = 0, height = 0, channels = 0;
  bool grey = false;
  Kind kind = Kind::U8;
  lq::Bytes u8;       // uninitialised until decoded into
  lq::Samples16 u16;  // likewise; handed on as the source when it already is 16-bit RGB
  lq::Floats f32;
};

struct DecodedFile {
  RawImage image;
  std::optional<std::vector<std::uint8_t>> icc;
  std::optional<std::vector<std::uint8_t>> exif;
  std::optional<std::uint16_t> orientation;  // TIFF only: the image's own Orientation tag
};

// n samples for a decoder that writes every one of them on one thread, left unset: their memory
// (in transparent huge pages when large) is faulted in on the pool's threads, so that the system
// clears a 24-megapixel source's pages in parallel and the decoder then writes without faults.
lq::Samples16 sample_buffer(std::size_t n);

// True when width x height x channels samples of `bytes` each stay within the decode limit.
bool within_decode_limit(std::uint64_t width, std::uint64_t height, std::uint64_t channels, std::uint64_t bytes);
inline constexpr const char* kMemoryLimitText = "Memory limit exceeded";

// The decoders read from `file` at its current position (the start of the data).
std::expected<DecodedFile, std::string> decode_jpeg(std::FILE* file);
std::expected<DecodedFile, std::string> decode_png(std::FILE* file);
std::expected<DecodedFile, std::string> decode_tiff(std::FILE* file);

}  // namespace lq::app::detail

namespace lq::app {
struct DecodedPhoto;
namespace detail {
// read_photo after the file is open: recognise, decode, turn upright, convert; a TIFF's EXIF
// entries are read from `file` too. `path` names the file for the extension fallback.
std::expected<DecodedPhoto, std::string> read_photo_stream(std::FILE* file, const std::string& path);
}  // namespace detail
}  // namespace lq::app

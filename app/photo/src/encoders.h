#pragma once
// The three encoders behind write_photo, writing through one OutFile.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lq/app/exif.h"

namespace lq::app::detail {

// A file being written; remembers the first failure's errno so that it is reported with the
// operating system's text.
class OutFile {
 public:
  explicit OutFile(std::FILE* f) : f_(f) {}
  bool write(const void* data, std::size_t n) {
    if (error_ != 0) return false;
    if (n != 0 && std::fwrite(data, 1, n, f_) != n) {
      error_ = errno != 0 ? errno : EIO;
      return false;
    }
    return true;
  }
  bool seek(std::uint64_t offset);
  std::uint64_t position() const;
  int error() const { return error_; }
  void fail(int e) {
    if (error_ == 0) error_ = e;
  }

 private:
  std::FILE* f_;
  int error_ = 0;
};

struct EncodeInput {
  std::uint32_t width = 0, height = 0;
  std::span<const std::uint16_t> samples;  // 16-bit RGB
  std::span<const std::uint8_t> bytes8;    // 8-bit RGB when the format needs it
  // When set instead of bytes8 (JPEG only): 8-bit row y, asked for in order, or nullptr when
  // the picture will not be complete.
  std::function<const std::uint8_t*(std::size_t y)> row8;
  // When set (TIFF only): blocks until the first `rows` rows of `samples` are final; false when
  // the picture will not be complete.
  std::function<bool(std::size_t rows)> rows16;
  std::optional<ExifBlock> exif;  // rebuilt
  std::span<const std::uint8_t> icc;
  bool has_icc = false;
};

// Each returns the encoder's own text on failure; an OutFile failure is reported by the caller.
std::expected<void, std::string> encode_jpeg(OutFile& out, const EncodeInput& in);
std::expected<void, std::string> encode_png(OutFile& out, const EncodeInput& in, bool eight_bit);
std::expected<void, std::string> encode_tiff(OutFile& out, const EncodeInput& in);

inline constexpr const char* kIncompletePicture = "The picture was not complete.";

inline constexpr std::size_t kIccBytesPerSegment = 65519;
inline constexpr std::size_t kMaxJpegIccBytes = kIccBytesPerSegment * 255;
// "Exif\0\0" and the block must fit in one APP1 segment (length field included).
inline constexpr std::size_t kMaxJpegExifBytes = 65535 - 2 - 6;

// libjpeg-turbo encodes sides up to 65,500 pixels (JPEG_MAX_DIMENSION), not the format's 65,535.
inline constexpr std::uint32_t kMaxJpegSide = 65500;

std::uint32_t tiff_rows_per_strip(std::uint32_t width);

}  // namespace lq::app::detail

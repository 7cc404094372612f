#pragma once
// A photo's EXIF block: the entries of the main, Exif and GPS directories, held as raw
// little-endian values, read from a JPEG/PNG block or a TIFF file and rebuilt for every
// saved file.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lq::app {

struct ExifEntry {
  std::uint16_t tag = 0;
  std::uint16_t kind = 0;  // TIFF field type 1..13
  std::uint32_t count = 0;
  std::vector<std::uint8_t> value;  // count * type size bytes, little-endian
  bool operator==(const ExifEntry&) const = default;
};

struct ExifBlock {
  std::vector<ExifEntry> ifd0;
  std::vector<ExifEntry> exif;
  std::vector<ExifEntry> gps;
  bool operator==(const ExifBlock&) const = default;
};

inline constexpr std::uint16_t kTagOrientation = 274;
inline constexpr std::uint16_t kTagSoftware = 305;
inline constexpr std::uint16_t kTagExifPointer = 34665;
inline constexpr std::uint16_t kTagGpsPointer = 34853;

// Bytes per value of a TIFF field type; 0 for an unknown type.
std::uint32_t exif_type_size(std::uint16_t kind);

std::optional<ExifBlock> parse_exif(std::span<const std::uint8_t> bytes);
// The EXIF entries of a TIFF file: from `file` (read wherever it stands, and left anywhere), or
// from the regular file at `path`.
std::optional<ExifBlock> extract_exif(std::FILE* file);
std::optional<ExifBlock> extract_exif(const std::string& path);
std::optional<std::string> exif_software(const ExifBlock& block);
// The first IFD0 Orientation (SHORT) value, if any.
std::optional<std::uint16_t> exif_orientation(const ExifBlock& block);
ExifBlock rebuild_exif(const ExifBlock& block, std::uint32_t width, std::uint32_t height, const std::string& software);
std::vector<std::uint8_t> encode_exif(const ExifBlock& block);

}  // namespace lq::app

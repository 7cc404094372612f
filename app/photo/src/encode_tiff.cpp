// 16-bit TIFF: a classic little-endian file with the EXIF sub-directories first, then the
// uncompressed strips, then the image's directory. The container is written here rather than
// through libtiff so that every EXIF entry keeps its field type and raw value bytes (libtiff
// would pass rationals through floating point).
#include <algorithm>
#include <bit>
#include <cstring>

#include "encoders.h"
#include "exif_layout.h"

namespace lq::app::detail {
namespace {

constexpr std::uint64_t kStripBytes = 1'000'000;

ExifEntry shorts(std::uint16_t tag, std::initializer_list<std::uint16_t> values) {
  ExifEntry e{tag, 3, static_cast<std::uint32_t>(values.size()), {}};
  for (auto v : values)
    e.value.insert(e.value.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)});
  return e;
}

ExifEntry longs(std::uint16_t tag, const std::vector<std::uint32_t>& values) {
  ExifEntry e{tag, 4, static_cast<std::uint32_t>(values.size()), {}};
  e.value.reserve(values.size() * 4);
  for (auto v : values)
    e.value.insert(e.value.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                                   static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)});
  return e;
}

ExifEntry unit_rational(std::uint16_t tag) { return {tag, 5, 1, {1, 0, 0, 0, 1, 0, 0, 0}}; }

// Adds or replaces the entry with the same tag.
void put(std::vector<ExifEntry>& ifd, ExifEntry e) {
  auto it = std::find_if(ifd.begin(), ifd.end(), [&](const ExifEntry& x) { return x.tag == e.tag; });
  if (it != ifd.end()) *it = std::move(e);
  else ifd.push_back(std::move(e));
}

bool pad_to(OutFile& out, std::uint64_t multiple) {
  static const std::uint8_t zeros[4] = {};
  const std::uint64_t at = out.position();
  return out.write(zeros, static_cast<std::size_t>((multiple - at % multiple) % multiple));
}

// Writes a directory at the current (word-aligned) position; returns its offset.
std::uint64_t write_ifd(OutFile& out, const std::vector<ExifEntry>& entries) {
  pad_to(out, 4);
  const std::uint64_t at = out.position();
  std::vector<std::uint8_t> bytes;
  append_directory(bytes, entries, at);
  out.write(bytes.data(), bytes.size());
  return at;
}

// 16-bit samples in file (little-endian) order: on a little-endian machine the samples as they
// lie in memory, in one call; otherwise through a byte-swapped copy, a block at a time.
bool write_samples_le(OutFile& out, std::span<const std::uint16_t> samples) {
  if constexpr (std::endian::native == std::endian::little) {
    return out.write(samples.data(), samples.size() * 2);
  } else {
    std::uint8_t block[8192];
    for (std::size_t at = 0; at < samples.size(); at += sizeof block / 2) {
      const std::size_t n = std::min(samples.size() - at, sizeof block / 2);
      for (std::size_t i = 0; i < n; ++i) {
        block[2 * i] = static_cast<std::uint8_t>(samples[at + i]);
        block[2 * i + 1] = static_cast<std::uint8_t>(samples[at + i] >> 8);
      }
      if (!out.write(block, n * 2)) return false;
    }
    return true;
  }
}

}  // namespace

std::uint32_t tiff_rows_per_strip(std::uint32_t width) {
  const std::uint64_t row = std::uint64_t{width} * 6;
  if (row == 0) return 1;
  return static_cast<std::uint32_t>(std::max<std::uint64_t>(1, (kStripBytes + row - 1) / row));
}

std::expected<void, std::string> encode_tiff(OutFile& out, const EncodeInput& in) {
  const std::uint8_t header[8] = {'I', 'I', 42, 0, 0, 0, 0, 0};
  out.write(header, sizeof header);

  std::optional<std::uint64_t> exif_at, gps_at;
  if (in.exif && !in.exif->exif.empty()) exif_at = write_ifd(out, in.exif->exif);
  if (in.exif && !in.exif->gps.empty()) gps_at = write_ifd(out, in.exif->gps);

  const std::uint32_t rows_per_strip = tiff_rows_per_strip(in.width);
  const std::size_t row_samples = std::size_t{in.width} * 3;
  std::vector<std::uint32_t> offsets, counts;
  pad_to(out, 2);
  for (std::uint32_t y = 0; y < in.height; y += rows_per_strip) {
    const std::uint32_t rows = std::min(rows_per_strip, in.height - y);
    const std::span<const std::uint16_t> strip = in.samples.subspan(std::size_t{y} * row_samples, row_samples * rows);
    if (in.rows16 && !in.rows16(y + rows)) return std::unexpected(kIncompletePicture);
    offsets.push_back(static_cast<std::uint32_t>(out.position()));
    counts.push_back(static_cast<std::uint32_t>(strip.size() * 2));
    if (!write_samples_le(out, strip)) return {};
  }

  std::vector<ExifEntry> ifd = {
      // Uncompressed: no Predictor (317), which only a coding that uses it may carry.
      longs(256, {in.width}), longs(257, {in.height}),      shorts(259, {1}),
      shorts(262, {2}),       longs(278, {rows_per_strip}), shorts(277, {3}),
      unit_rational(282),     unit_rational(283),           shorts(296, {1}),
  };
  if (in.exif) {
    for (const auto& e : in.exif->ifd0) put(ifd, e);
  } else {
    static const char software[] = "Lumaquill";
    put(ifd, ExifEntry{kTagSoftware, 2, sizeof software, {software, software + sizeof software}});
  }
  if (exif_at) put(ifd, longs(kTagExifPointer, {static_cast<std::uint32_t>(*exif_at)}));
  if (gps_at) put(ifd, longs(kTagGpsPointer, {static_cast<std::uint32_t>(*gps_at)}));
  if (in.has_icc)
    put(ifd, ExifEntry{34675, 7, static_cast<std::uint32_t>(in.icc.size()), {in.icc.begin(), in.icc.end()}});
  put(ifd, longs(273, offsets));
  put(ifd, longs(279, counts));
  put(ifd, shorts(258, {16, 16, 16}));
  put(ifd, shorts(339, {1, 1, 1}));
  std::stable_sort(ifd.begin(), ifd.end(), [](const ExifEntry& a, const ExifEntry& b) { return a.tag < b.tag; });

  const std::uint64_t ifd_at = write_ifd(out, ifd);
  const std::uint32_t at32 = static_cast<std::uint32_t>(ifd_at);
  const std::uint8_t pointer[4] = {static_cast<std::uint8_t>(at32), static_cast<std::uint8_t>(at32 >> 8),
                                   static_cast<std::uint8_t>(at32 >> 16), static_cast<std::uint8_t>(at32 >> 24)};
  if (out.seek(4)) out.write(pointer, 4);
  return {};
}

}  // namespace lq::app::detail

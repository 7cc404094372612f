#pragma once
// The byte layout of one TIFF directory, shared by the EXIF block encoder and the TIFF writer.
#include <cstdint>
#include <vector>

#include "lq/app/exif.h"

namespace lq::app::detail {

// Size of a directory's entry table plus its value area (values over 4 bytes, padded to even).
std::uint64_t directory_size(const std::vector<ExifEntry>& entries);
// Appends the directory (count, entries, zero next-directory offset, value area) to `out`.
// `base` is the position of out[0] in the file, so value offsets are base + position.
void append_directory(std::vector<std::uint8_t>& out, const std::vector<ExifEntry>& entries, std::uint64_t base);

}  // namespace lq::app::detail

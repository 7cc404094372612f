#pragma once
// The layer's way out as "input.tif" (one fixed, minimal layout) and back as "output.tif"
// (plain strip-based files only). Both work on w × h × 3 interleaved 16-bit RGB samples.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace lq::psfilter {

void append_u32_le(std::string& out, std::uint32_t value);
// One directory entry: tag, type, count, value; a SHORT with count 1 sits in the first two bytes.
void write_ifd_entry(std::string& out, std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value);
// Everything before the pixels; false (nothing written) for an empty picture or one whose pixels,
// profile and 4 KiB of slack pass the largest 32-bit offset.
bool build_job_tiff_header(std::int64_t width, std::int64_t height, std::span<const std::uint8_t> profile,
                           std::string& out);

// Produces the whole "input.tif" in pieces for `sink` (which answers false on a write failure).
bool write_job_tiff(const std::function<bool(const char*, std::size_t)>& sink, std::int64_t width, std::int64_t height,
                    std::span<const std::uint16_t> pixels, std::span<const std::uint8_t> profile);

// Reads "output.tif" for a picture of exactly `width` × `height`; every offset and size is checked
// against the file's length before use.
bool read_result_tiff(std::span<const std::uint8_t> file, std::int64_t width, std::int64_t height,
                      std::vector<std::uint16_t>& out);

}  // namespace lq::psfilter

#pragma once
// One filter run: the layer read band by band, handed to the desktop program through a fresh job
// folder, the wait for its answer, and the result written back into the layer.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace lq::psfilter {

struct FilterPluginData;

// Bands of at most 16 MiB of plane data.
struct BandGeometry {
  std::int64_t bytes_per_sample = 1;  // s
  std::int64_t rows_per_band = 1;     // r
  std::int64_t bands = 0;             // n
};
BandGeometry band_geometry(std::int64_t width, std::int64_t height, int depth);

// Sample conversions between the host's scale (8-bit 0..255, 16-bit 0..32768) and 0..65535.
inline std::uint16_t from_host8(std::uint8_t v) { return static_cast<std::uint16_t>(v * 257u); }
inline std::uint16_t from_host16(std::uint16_t v) {
  return static_cast<std::uint16_t>((std::uint32_t{v < 32768 ? v : std::uint16_t{32768}} * 65535u + 16384u) >> 15);
}
inline std::uint8_t to_host8(std::uint16_t v) { return static_cast<std::uint8_t>((v + 128u) / 257u); }
inline std::uint16_t to_host16(std::uint16_t v) { return static_cast<std::uint16_t>((v * 32768u + 32767u) / 65535u); }

// The whole run; the outcome is the current call's result code and, after an applied result,
// the new recorded edit in `data`.
void run_filter_job(FilterPluginData& data, bool silent);
// Writes the buffer into the host band by band.
bool write_back_bands(std::int64_t width, std::int64_t height, std::span<const std::uint16_t> pixels);

}  // namespace lq::psfilter

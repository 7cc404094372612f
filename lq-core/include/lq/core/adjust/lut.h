#pragma once
// 3D colour tables carried inside an edit as text ("lut1;N;base64"), parsed once per process
// and found again by a numeric key, and the per-pixel lookup that applies one.
//
// Failures take one form: text that does not parse, and a key with no table cached, give no
// table (a null pointer); a table that breaks the lookup's promises (a caller's fault, never the
// text's, which the reader checks) stops the caller with a check failure.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "lq/core/simd.h"

namespace lq::core {

struct LutTable {
  std::size_t size = 0;       // grid points per axis, 2..64
  std::vector<float> values;  // value at (r, g, b, channel c) is at 3 * (r + N * (g + N * b)) + c
};

// A text's key and its table, shared with the cache; no table when the text does not parse.
struct LutHandle {
  std::uint64_t key = 0;
  std::shared_ptr<const LutTable> table;
};

// FNV-1a 64 of the text, low 52 bits, 0 mapped to 1.
std::uint64_t lut_key(std::string_view text);
// A LUT payload's base64, skipping any character outside the alphabet (Base64Mode::skipping, no
// limit).
std::vector<std::uint8_t> decode_base64_skipping(std::string_view text);
// The table of a text, or none when it does not parse.
std::shared_ptr<const LutTable> parse_lut_text(std::string_view text);
// The text's table from the cache, parsed and cached when it is not there yet. Holding the
// handle keeps the table alive whatever happens to the cache afterwards.
LutHandle take_lut(std::string_view text);
// The cached table of a key (an edit's "lutKey", fractions dropped), or none.
std::shared_ptr<const LutTable> find_lut(double key);

// The grid cell of an encoded coordinate x (never NaN) in a table of n points per axis, and the
// fraction toward its far side: p = x · (n − 1) limited to 0..n − 1, the cell at most n − 2, so the
// top edge gives the last cell with fraction 1 and the lookup reads nothing past the table.
struct LutCell {
  std::int32_t index;
  double t;
};
LQ_INLINE LutCell lut_grid_cell(double x, std::int32_t n) {
  const double d = static_cast<double>(n - 1);
  const double p = std::min(std::max(x * d, 0.0), d);
  // Through a 32-bit integer (p is 0..63): one instruction each way, also in AVX2 vectors.
  const std::int32_t i = std::min(static_cast<std::int32_t>(p), n - 2);
  return {i, p - static_cast<double>(i)};
}

// The lookup of each RGBA pixel of `pixels` (a multiple of four floats): the colour, sRGB-encoded,
// interpolated trilinearly in the table, moved from the encoded input towards the table's value
// by `strength` (0..1) and decoded. Alpha is left alone. Runs on the calling thread.
void apply_lut_rows(const LutTable& table, std::span<float> pixels, double strength);

}  // namespace lq::core

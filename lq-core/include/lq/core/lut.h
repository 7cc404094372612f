#pragma once
// 3D colour tables carried inside an edit as text ("lut1;N;base64"), parsed once per process
// and found again by a numeric key.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace lq::core {

struct LutTable {
  std::size_t size = 0;       // grid points per axis, 2..64
  std::vector<float> values;  // value at (r, g, b, channel c) is at 3 * (r + N * (g + N * b)) + c
};

// FNV-1a 64 of the text, low 52 bits, 0 mapped to 1.
std::uint64_t lut_key(std::string_view text);
std::vector<std::uint8_t> decode_base64(std::string_view text);
std::optional<LutTable> parse_lut_text(std::string_view text);
// (registered, key): parses and caches the text unless its key is cached already.
std::pair<bool, std::uint64_t> register_lut(std::string_view text);
std::shared_ptr<const LutTable> find_lut(double key);

}  // namespace lq::core

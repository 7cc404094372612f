#pragma once
// Base64 decoding with the standard alphabet, the one decoder of the engine and the filter
// plug-in. Standard library only: the plug-in links nothing else.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

namespace lq::core {

enum class Base64Mode {
  // Stops at the first "="; any other character outside the alphabet (NUL included) gives
  // nothing. Leftover bits short of a byte are dropped.
  strict,
  // Skips every character outside the alphabet, "=" and line breaks included. A lone last
  // character still gives a byte (its six bits, the rest zero).
  skipping,
};

// The value 0-63 of an alphabet character, -1 for any other.
int base64_sextet(unsigned char c);
// Decoding ends once `limit` bytes are out; what follows is not read.
std::vector<std::uint8_t> decode_base64(std::string_view text, Base64Mode mode,
                                        std::size_t limit = std::numeric_limits<std::size_t>::max());

}  // namespace lq::core

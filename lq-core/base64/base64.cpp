/*
 * Turns Base64 text into bytes by collecting six bits per character from base64_sextet and
 * emitting a byte whenever eight are pending.
 */
#include "lq/core/base64.h"

#include <algorithm>

namespace lq::core {

int base64_sextet(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::vector<std::uint8_t> decode_base64(std::string_view text, Base64Mode mode, std::size_t limit) {
  std::vector<std::uint8_t> out;
  // The smaller bound keeps a low limit from reserving room for a long text.
  out.reserve(std::min(limit, text.size() / 4 * 3 + 3));
  std::uint32_t bits = 0;  // only the low `count` bits are pending
  int count = 0;
  for (const unsigned char c : text) {
    if (out.size() >= limit) return out;
    const int v = base64_sextet(c);
    if (v < 0) {
      if (mode == Base64Mode::skipping) continue;
      if (c == '=') break;
      return {};
    }
    // For "TW", 19 and 22 give 1238 with 12 bits pending; 1238 >> 4 is 77, and four bits remain.
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<std::uint8_t>(bits >> count));
    }
  }
  if (mode == Base64Mode::skipping && count == 6 && out.size() < limit)
    out.push_back(static_cast<std::uint8_t>(bits << 2));
  return out;
}

}  // namespace lq::core

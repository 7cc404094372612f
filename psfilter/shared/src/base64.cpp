/*
 * Encodes with a table of its own, while decoding and the character test go through the core
 * library, so the round trip holds only while both sides use the same alphabet.
 */
#include "lq/psfilter/shared/base64.h"

#include "lq/core/base64.h"

namespace lq::psfilter {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string encode_base64(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // Bytes past the end count as zero: the single byte 0x4D gives n = 0x4D0000, which becomes
    // "TQ==".
    const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) |
                            (i + 1 < bytes.size() ? std::uint32_t{bytes[i + 1]} << 8 : 0) |
                            (i + 2 < bytes.size() ? std::uint32_t{bytes[i + 2]} : 0);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
  }
  return out;
}

std::string decode_base64_strict(std::string_view text) {
  const std::vector<std::uint8_t> bytes = core::decode_base64(text, core::Base64Mode::strict);
  return {bytes.begin(), bytes.end()};
}

bool is_base64_text(std::string_view text) {
  if (text.empty()) return false;
  // Only the characters are tested, not the grouping or where "=" stands.
  for (const char c : text)
    if (c != '=' && core::base64_sextet(static_cast<unsigned char>(c)) < 0) return false;
  return true;
}

}  // namespace lq::psfilter

/*
 * Parses colour tables from text and keeps them in a cache shared by the whole process.
 * register_lut hashes the text to a key and parses it only on a miss; find_lut later takes that
 * key as a double and returns the table. The text reads "lut1;size;payload", the payload being
 * base64 of 16-bit values. Both functions lock the cache, and a table already handed out survives
 * its removal from it.
 */
#include "lq/core/lut.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "lq/core/guarded.h"

namespace lq::core {
namespace {

constexpr std::size_t kMaxCachedTables = 16;

using LutCache = std::unordered_map<std::uint64_t, std::shared_ptr<const LutTable>>;

Guarded<LutCache>& lut_cache() {
  static Guarded<LutCache> cache;
  return cache;
}

int base64_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Decodes at most `limit` bytes.
std::vector<std::uint8_t> decode_base64_limited(std::string_view text, std::size_t limit) {
  std::vector<std::uint8_t> out;
  out.reserve(std::min(limit, text.size() / 4 * 3 + 3));
  std::uint32_t group = 0;
  int count = 0;
  auto emit = [&](std::uint8_t b) {
    if (out.size() < limit) out.push_back(b);
  };
  for (unsigned char c : text) {
    const int v = base64_value(c);
    // Characters outside the alphabet, such as line breaks and '=', are skipped rather than
    // refused.
    if (v < 0) continue;
    // Four values fill 24 bits, first value highest: "TWFu" gives 19, 22, 5 and 46, so group is
    // 0x4D616E and the bytes are 4D 61 6E.
    group = (group << 6) | static_cast<std::uint32_t>(v);
    if (++count == 4) {
      emit(static_cast<std::uint8_t>(group >> 16));
      emit(static_cast<std::uint8_t>(group >> 8));
      emit(static_cast<std::uint8_t>(group));
      if (out.size() >= limit) return out;
      group = 0;
      count = 0;
    }
  }
  // A last group of three values gives two bytes; of one or two values, one byte.
  if (count == 3) {
    // Shifting by 6 for each missing value puts the bits where a full group has them.
    group <<= 6;
    emit(static_cast<std::uint8_t>(group >> 16));
    emit(static_cast<std::uint8_t>(group >> 8));
  } else if (count == 2) {
    group <<= 12;
    emit(static_cast<std::uint8_t>(group >> 16));
  } else if (count == 1) {
    group <<= 18;
    emit(static_cast<std::uint8_t>(group >> 16));
  }
  return out;
}

// Accepts digits after at most one '+', with a result from 2 to 64: "+33" and "033" give 33, while
// "1", "65" and an empty string give nothing.
std::optional<std::size_t> parse_grid_size(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::size_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = std::min<std::size_t>(n * 10 + static_cast<std::size_t>(c - '0'), 1000);  // saturates past any valid size
  }
  if (n < 2 || n > 64) return std::nullopt;
  return n;
}

// Each little-endian 16-bit value over 65535.
std::vector<float> lut_values_to_f32(const std::vector<std::uint8_t>& bytes, std::size_t count) {
  std::vector<float> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Needs at least 2 * count bytes, which parse_lut_text checks before the call.
    const unsigned v = static_cast<unsigned>(bytes[2 * i]) | (static_cast<unsigned>(bytes[2 * i + 1]) << 8);
    out[i] = static_cast<float>(v) / 65535.0f;
  }
  return out;
}

}  // namespace

std::uint64_t lut_key(std::string_view text) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  // 52 bits fit a double exactly, the type in which find_lut receives the key. Zero becomes 1
  // because find_lut turns away keys below 1.
  h &= (std::uint64_t{1} << 52) - 1;
  return h == 0 ? 1 : h;
}

std::vector<std::uint8_t> decode_base64(std::string_view text) { return decode_base64_limited(text, SIZE_MAX); }

std::optional<LutTable> parse_lut_text(std::string_view text) {
  const auto first = text.find(';');
  if (first == std::string_view::npos || text.substr(0, first) != "lut1") return std::nullopt;
  const auto second = text.find(';', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const auto n = parse_grid_size(text.substr(first + 1, second - first - 1));
  if (!n) return std::nullopt;
  // Three channels per grid point: size 33 makes 107811 values, or 215622 bytes.
  const std::size_t values = *n * *n * *n * 3;
  const std::size_t need = values * 2;
  const std::string_view payload = text.substr(second + 1);
  // Base64 needs 4 characters per 3 bytes; allow generous room for line breaks and padding,
  // and refuse anything far longer before decoding it.
  if (payload.size() > (need / 3 + 1) * 4 * 2 + 4096) return std::nullopt;
  const auto bytes = decode_base64_limited(payload, need);
  if (bytes.size() < need) return std::nullopt;
  LutTable t;
  t.size = *n;
  t.values = lut_values_to_f32(bytes, values);
  return t;
}

std::pair<bool, std::uint64_t> register_lut(std::string_view text) {
  const std::uint64_t key = lut_key(text);
  auto cache = lut_cache().lock();
  if (!cache) return {false, key};
  if (cache->contains(key)) return {true, key};
  auto table = parse_lut_text(text);
  if (!table) return {false, key};
  // A full cache is emptied whole, so older keys find nothing until their text is registered
  // again.
  if (cache->size() >= kMaxCachedTables) cache->clear();
  cache->emplace(key, std::make_shared<const LutTable>(std::move(*table)));
  return {true, key};
}

std::shared_ptr<const LutTable> find_lut(double key) {
  // Written as a negation so that NaN is turned away too; the next line keeps huge keys from
  // overflowing the cast.
  if (!(key >= 1.0)) return nullptr;
  const std::uint64_t k = key >= 18446744073709551615.0 ? UINT64_MAX : static_cast<std::uint64_t>(key);
  auto cache = lut_cache().lock();
  if (!cache) return nullptr;
  const auto it = cache->find(k);
  return it == cache->end() ? nullptr : it->second;
}

}  // namespace lq::core

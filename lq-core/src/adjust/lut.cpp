#include "lq/core/adjust/lut.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "lq/core/base64.h"
#include "lq/core/guarded.h"
#include "lq/core/numeric.h"
#include "lq/core/simd.h"
#include "lq/core/colour/srgb.h"
#include "lq/core/vector_math.h"

namespace lq::core {
namespace {

constexpr std::size_t kMaxCachedTables = 16;

using LutCache = std::unordered_map<std::uint64_t, std::shared_ptr<const LutTable>>;

Guarded<LutCache>& lut_cache() {
  static Guarded<LutCache> cache;
  return cache;
}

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

// The first `count` little-endian 16-bit values of `bytes`, each over 65535.
std::vector<float> lut_values_to_f32(std::span<const std::uint8_t> bytes, std::size_t count) {
  std::vector<float> out(count);
  for (std::size_t i = 0; i < count; ++i) {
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
  h &= (std::uint64_t{1} << 52) - 1;
  return h == 0 ? 1 : h;
}

std::vector<std::uint8_t> decode_base64_skipping(std::string_view text) {
  return decode_base64(text, Base64Mode::skipping);
}

std::shared_ptr<const LutTable> parse_lut_text(std::string_view text) {
  const auto first = text.find(';');
  if (first == std::string_view::npos || text.substr(0, first) != "lut1") return nullptr;
  const auto second = text.find(';', first + 1);
  if (second == std::string_view::npos) return nullptr;
  const auto n = parse_grid_size(text.substr(first + 1, second - first - 1));
  if (!n) return nullptr;
  const std::size_t values = *n * *n * *n * 3;
  const std::size_t need = values * 2;
  const std::string_view payload = text.substr(second + 1);
  // Base64 needs 4 characters per 3 bytes; allow generous room for line breaks and padding,
  // and refuse anything far longer before decoding it.
  if (payload.size() > (need / 3 + 1) * 4 * 2 + 4096) return nullptr;
  const auto bytes = decode_base64(payload, Base64Mode::skipping, need);
  if (bytes.size() < need) return nullptr;
  return std::make_shared<const LutTable>(LutTable{*n, lut_values_to_f32(bytes, values)});
}

LutHandle take_lut(std::string_view text) {
  LutHandle handle{lut_key(text), nullptr};
  auto cache = lut_cache().lock();
  if (!cache) return handle;
  if (const auto it = cache->find(handle.key); it != cache->end()) {
    handle.table = it->second;
    return handle;
  }
  handle.table = parse_lut_text(text);
  if (!handle.table) return handle;
  if (cache->size() >= kMaxCachedTables) cache->clear();
  cache->emplace(handle.key, handle.table);
  return handle;
}

std::shared_ptr<const LutTable> find_lut(double key) {
  if (!(key >= 1.0)) return nullptr;
  const std::uint64_t k = key >= 18446744073709551615.0 ? UINT64_MAX : static_cast<std::uint64_t>(key);
  auto cache = lut_cache().lock();
  if (!cache) return nullptr;
  const auto it = cache->find(k);
  return it == cache->end() ? nullptr : it->second;
}

namespace {

LQ_INLINE double lerp(double a, double b, double t) { return a + (b - a) * t; }

// Pixels the LUT kernel carries through its passes at a time.
constexpr std::size_t kLutBlock = 256;

// The encoded channels of a block of pixels, channel by channel.
struct LutBlock {
  double r[kLutBlock], g[kLutBlock], b[kLutBlock];
};

LQ_INLINE void encode_block(const float* px, std::size_t count, LutBlock& e) {
  for (std::size_t k = 0; k < count; ++k) {
    e.r[k] = srgb_encode_vector(px[4 * k]);
    e.g[k] = srgb_encode_vector(px[4 * k + 1]);
    e.b[k] = srgb_encode_vector(px[4 * k + 2]);
  }
}

// static_cast<float>(srgb_decode(v)) of each value: the vector power is within 17 units of
// 2^-53 of pow's value, so where every value within 2^-46 of it narrows to the same float that
// float is the answer. The few others (about one value in two million) come out as NaN, which
// the decode never gives, and the caller computes them with pow.
LQ_INLINE void decode_block(const double* v, std::size_t count, float* out) {
  for (std::size_t k = 0; k < count; ++k) {
    out[k] = static_cast<float>(srgb::decode(clamp01(v[k]), [](double y) LQ_INLINE_LAMBDA {
      const double p = vmath::pow_fast(y, srgb::kExponent);
      return static_cast<double>(narrow_or_nan(p, p * 0x1p-46));
    }));
  }
}

void encode_block_plain(const float* px, std::size_t count, LutBlock& e) { encode_block(px, count, e); }
LQ_TARGET_AVX2 void encode_block_avx2(const float* px, std::size_t count, LutBlock& e) { encode_block(px, count, e); }
LQ_TARGET_AVX512 void encode_block_avx512(const float* px, std::size_t count, LutBlock& e) {
  encode_block(px, count, e);
}
// The table's trilinear value at the encoded block, each channel moved toward it by `strength`,
// in place. `v` is the table's values, `n` its grid size.
LQ_INLINE void lookup_block(const float* v, std::int32_t n, double strength, std::size_t count, LutBlock& e) {
  const std::int32_t step_g = 3 * n;
  const std::int32_t step_b = 3 * n * n;
  for (std::size_t k = 0; k < count; ++k) {
    const LutCell cr = lut_grid_cell(e.r[k], n);
    const LutCell cg = lut_grid_cell(e.g[k], n);
    const LutCell cb = lut_grid_cell(e.b[k], n);
    const std::int32_t base = 3 * (cr.index + n * (cg.index + n * cb.index));
    // Along red, then green, then blue.
    const auto looked_up = [&](std::int32_t c) LQ_INLINE_LAMBDA {
      const std::int32_t at = base + c;
      const double c00 = lerp(v[at], v[at + 3], cr.t);
      const double c10 = lerp(v[at + step_g], v[at + step_g + 3], cr.t);
      const double c01 = lerp(v[at + step_b], v[at + step_b + 3], cr.t);
      const double c11 = lerp(v[at + step_b + step_g], v[at + step_b + step_g + 3], cr.t);
      const double c0 = lerp(c00, c10, cg.t);
      const double c1 = lerp(c01, c11, cg.t);
      return lerp(c0, c1, cb.t);
    };
    const double lr = looked_up(0), lg = looked_up(1), lb = looked_up(2);
    // The moved value replaces the encoded one in the block.
    e.r[k] = e.r[k] + (lr - e.r[k]) * strength;
    e.g[k] = e.g[k] + (lg - e.g[k]) * strength;
    e.b[k] = e.b[k] + (lb - e.b[k]) * strength;
  }
}

void lookup_block_plain(const float* v, std::int32_t n, double strength, std::size_t count, LutBlock& e) {
  lookup_block(v, n, strength, count, e);
}
LQ_TARGET_AVX2 void lookup_block_avx2(const float* v, std::int32_t n, double strength, std::size_t count, LutBlock& e) {
  lookup_block(v, n, strength, count, e);
}
LQ_TARGET_AVX512 void lookup_block_avx512(const float* v, std::int32_t n, double strength, std::size_t count,
                                          LutBlock& e) {
  lookup_block(v, n, strength, count, e);
}

void decode_block_plain(const double* v, std::size_t count, float* out) { decode_block(v, count, out); }
LQ_TARGET_AVX2 void decode_block_avx2(const double* v, std::size_t count, float* out) { decode_block(v, count, out); }
LQ_TARGET_AVX512 void decode_block_avx512(const double* v, std::size_t count, float* out) {
  decode_block(v, count, out);
}

}  // namespace

void apply_lut_rows(const LutTable& table, std::span<float> pixels, double strength) {
  const std::size_t n = table.size;
  check(n >= 2 && table.values.size() == checked_mul(n, n, n * 3), "apply_lut_rows: malformed table");
  const float* v = table.values.data();
  const std::size_t count = pixels.size() / 4;
  const auto encode = simd_pick(encode_block_plain, encode_block_avx2, encode_block_avx512);
  const auto lookup = simd_pick(lookup_block_plain, lookup_block_avx2, lookup_block_avx512);
  const auto decode = simd_pick(decode_block_plain, decode_block_avx2, decode_block_avx512);
  LutBlock e;
  float decoded[kLutBlock];
  for (std::size_t k0 = 0; k0 < count; k0 += kLutBlock) {
    const std::size_t m = std::min(kLutBlock, count - k0);
    float* block = pixels.data() + 4 * k0;
    encode(block, m, e);
    lookup(v, static_cast<std::int32_t>(n), strength, m, e);
    double* channels[3] = {e.r, e.g, e.b};
    for (std::size_t c = 0; c < 3; ++c) {
      decode(channels[c], m, decoded);
      for (std::size_t k = 0; k < m; ++k) {
        const float d = decoded[k];
        block[4 * k + c] = d == d ? d : static_cast<float>(srgb_decode(channels[c][k]));
      }
    }
  }
}

}  // namespace lq::core

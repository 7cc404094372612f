// Linear light to 8-bit sRGB: the exact formula once per byte boundary, then a bucket table
// over the float bit patterns, four pixels at a time in 512-bit vectors at that level.
#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "lq/core/image.h"
#include "lq/core/numeric.h"
#include "lq/core/par.h"
#include "lq/core/simd.h"

namespace lq::core {

namespace {
// The byte of one colour value by the formula: clamp, encode with the exact power, round.
std::uint8_t encode_byte_direct(float value) {
  const double e = srgb_encode(static_cast<double>(value));
  const double b = round_half_away(std::clamp(e, 0.0, 1.0) * 255.0);
  return static_cast<std::uint8_t>(std::clamp(b, 0.0, 255.0));
}

// The same bytes without a power per value: the formula is monotonic in its input, so byte b
// starts at the smallest float whose byte is at least b. Each threshold is found by bisection
// over the float bit patterns of 0..1 with the formula itself.
const std::array<float, 256>& byte_thresholds() {
  static const std::array<float, 256> table = [] {
    std::array<float, 256> t{};
    t[0] = 0.0f;
    std::uint32_t lo_bits = 0;
    for (int b = 1; b < 256; ++b) {
      std::uint32_t lo = lo_bits, hi = std::bit_cast<std::uint32_t>(1.0f);
      while (lo < hi) {
        const std::uint32_t mid = lo + (hi - lo) / 2;
        if (encode_byte_direct(std::bit_cast<float>(mid)) >= b) hi = mid;
        else lo = mid + 1;
      }
      t[b] = std::bit_cast<float>(lo);
      lo_bits = lo;
    }
    return t;
  }();
  return table;
}

// Byte lookup by the float's top bits: each bucket of 4096 consecutive floats holds at most
// one threshold, so the byte at the bucket's start needs at most one step up.
struct ByteLookup {
  static constexpr int kShift = 12;
  const std::array<float, 256>& thresholds;
  std::vector<std::uint8_t> start;  // byte of the first float of each bucket of 0..1

  ByteLookup() : thresholds(byte_thresholds()) {
    const std::uint32_t buckets = (std::bit_cast<std::uint32_t>(1.0f) >> kShift) + 1;
    // Three spare bytes, so that a 32-bit gather at the last bucket stays inside the table.
    start.assign(buckets + 3, 0);
    int b = 0;
    for (std::uint32_t k = 0; k < buckets; ++k) {
      const float first = std::bit_cast<float>(k << kShift);
      while (b < 255 && first >= thresholds[b + 1]) ++b;
      start[k] = static_cast<std::uint8_t>(b);
    }
  }
};

const ByteLookup& byte_lookup() {
  static const ByteLookup lookup;
  return lookup;
}

std::uint8_t encode_byte(float value, const ByteLookup& l) {
  if (!(value > 0.0f)) return 0;  // NaN, negatives and zero
  if (!(value < 1.0f)) return value == std::numeric_limits<float>::infinity() ? 0 : 255;
  int b = l.start[std::bit_cast<std::uint32_t>(value) >> ByteLookup::kShift];
  if (b < 255 && value >= l.thresholds[b + 1]) ++b;
  return static_cast<std::uint8_t>(b);
}

std::uint8_t alpha_byte(float a) {
  return static_cast<std::uint8_t>(round_half_away(clamp01(static_cast<double>(a)) * 255.0));
}

void encode_pixels_plain(const float* src, std::uint8_t* dst, std::size_t n, std::size_t channels,
                         const ByteLookup& t) {
  for (std::size_t i = 0; i < n; ++i) {
    const float* s = src + i * 4;
    std::uint8_t* d = dst + i * channels;
    d[0] = encode_byte(s[0], t);
    d[1] = encode_byte(s[1], t);
    d[2] = encode_byte(s[2], t);
    if (channels == 4) d[3] = alpha_byte(s[3]);
  }
}

// Four pixels per step in 512-bit vectors, lane by lane what encode_byte and alpha_byte give:
// colours through the same bucket table and thresholds, alpha in double precision; the last
// pixels go through the plain loop.
LQ_AVX512_INTRINSICS_BEGIN
LQ_TARGET_AVX512 void encode_pixels_avx512(const float* src, std::uint8_t* dst, std::size_t n, std::size_t channels,
                                           const ByteLookup& t) {
  const __m512 zero = _mm512_setzero_ps(), one = _mm512_set1_ps(1.0f), inf = _mm512_set1_ps(INFINITY);
  const __m512i byte_mask = _mm512_set1_epi32(0xFF), top = _mm512_set1_epi32(255);
  const __m512i alpha_lanes = _mm512_setr_epi32(3, 7, 11, 15, 3, 7, 11, 15, 3, 7, 11, 15, 3, 7, 11, 15);
  // Red, green and blue of four pixels into the first twelve bytes.
  const __m128i drop_alpha = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const __mmask16 colour = 0x7777;
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m512 v = _mm512_loadu_ps(src + i * 4);
    const __mmask16 above0 = _mm512_cmp_ps_mask(v, zero, _CMP_GT_OQ);
    const __mmask16 inside = above0 & _mm512_cmp_ps_mask(v, one, _CMP_LT_OQ);
    // 1 and above (not +inf) give 255; NaN, negatives, zero and +inf give 0.
    const __mmask16 full = above0 & ~inside & _mm512_cmp_ps_mask(v, inf, _CMP_NEQ_OQ);
    const __m512i bucket = _mm512_srli_epi32(_mm512_castps_si512(v), ByteLookup::kShift);
    __m512i b = _mm512_and_si512(_mm512_mask_i32gather_epi32(_mm512_setzero_si512(), inside, bucket, t.start.data(), 1),
                                 byte_mask);
    const __mmask16 below_top = inside & _mm512_cmp_epi32_mask(b, top, _MM_CMPINT_LT);
    const __m512 next = _mm512_mask_i32gather_ps(one, below_top, _mm512_add_epi32(b, _mm512_set1_epi32(1)),
                                                 t.thresholds.data(), 4);
    const __mmask16 step = below_top & _mm512_cmp_ps_mask(v, next, _CMP_GE_OQ);
    b = _mm512_mask_add_epi32(b, step, b, _mm512_set1_epi32(1));
    b = _mm512_mask_mov_epi32(b, full, top);
    if (channels == 4) {
      const __m256d a = _mm256_cvtps_pd(_mm512_castps512_ps128(_mm512_permutexvar_ps(alpha_lanes, v)));
      const __m256d finite = _mm256_cmp_pd(_mm256_andnot_pd(_mm256_set1_pd(-0.0), a), _mm256_set1_pd(INFINITY),
                                           _CMP_LT_OQ);
      const __m256d c = _mm256_and_pd(_mm256_min_pd(_mm256_max_pd(a, _mm256_setzero_pd()), _mm256_set1_pd(1.0)),
                                      finite);
      const __m256d p = _mm256_mul_pd(c, _mm256_set1_pd(255.0));
      const __m256d whole = _mm256_round_pd(p, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
      const __m256d up = _mm256_and_pd(_mm256_cmp_pd(_mm256_sub_pd(p, whole), _mm256_set1_pd(0.5), _CMP_GE_OQ),
                                       _mm256_set1_pd(1.0));
      const __m128i alpha = _mm256_cvttpd_epi32(_mm256_add_pd(whole, up));
      b = _mm512_mask_expand_epi32(b, static_cast<__mmask16>(~colour), _mm512_castsi128_si512(alpha));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i * 4), _mm512_cvtepi32_epi8(b));
    } else {
      _mm_mask_storeu_epi8(dst + i * 3, 0x0FFF, _mm_shuffle_epi8(_mm512_cvtepi32_epi8(b), drop_alpha));
    }
  }
  encode_pixels_plain(src + i * 4, dst + i * channels, n - i, channels, t);
}
LQ_AVX512_INTRINSICS_END
}  // namespace

std::uint8_t srgb8_from_linear(float value) { return encode_byte(value, byte_lookup()); }
std::uint8_t srgb8_from_linear_direct(float value) { return encode_byte_direct(value); }

Bytes image_to_8bit(const RgbaImage& image, std::size_t channels) {
  check(channels == 3 || channels == 4, "Expected 3 or 4 channels per pixel.");
  Bytes out(checked_mul(image.pixel_count(), channels));
  image_to_8bit(image, channels, out);
  return out;
}

void image_to_8bit(const RgbaImage& image, std::size_t channels, std::span<std::uint8_t> out) {
  check(channels == 3 || channels == 4, "Expected 3 or 4 channels per pixel.");
  const std::size_t n = image.pixel_count();
  check(out.size() == checked_mul(n, channels), "The 8-bit buffer does not match the image.");
  const ByteLookup& t = byte_lookup();
  // The table reads of the plain loop gain nothing from 256-bit vectors.
  const auto encode = simd_pick(encode_pixels_plain, encode_pixels_plain, encode_pixels_avx512);
  par::for_chunks(n, 16384, [&](std::size_t b, std::size_t e) {
    encode(image.pixels.data() + b * 4, out.data() + b * channels, e - b, channels, t);
  });
}

}  // namespace lq::core

// Linear light to 16-bit sRGB samples: the square root of the value indexes a table of the
// curve, read with linear interpolation, scaled to 65,535 and rounded half away from zero.
// Blocks of pixels run through 512-bit or 256-bit vectors at those levels. Every
// version performs the same double-precision operations in the same order (the build never
// fuses a multiply into an add), so all of them give the same samples as encode_srgb16.
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "lq/app/photo.h"
#include "lq/core/numeric.h"
#include "lq/core/simd.h"

namespace lq::app {

const std::array<float, 16385>& srgb_encode_table() {
  static const auto table = [] {
    auto t = std::make_unique<std::array<float, 16385>>();
    for (std::size_t i = 0; i < 16384; ++i) {
      const double x = static_cast<double>(i) / 16384.0;
      (*t)[i] = static_cast<float>(lq::srgb_encode(x * x));
    }
    (*t)[16384] = 1.0f;
    return t;
  }();
  return *table;
}

namespace {

using Table = std::array<float, 16385>;

LQ_INLINE std::uint16_t encode_one(const Table& t, float linear) {
  const double v = clamp_sample01(linear);
  const double f = std::sqrt(v) * 16384.0;
  const std::size_t i = std::min<std::size_t>(lq::to_size(std::floor(f)), 16383);
  const double y = t[i] + (static_cast<double>(t[i + 1]) - t[i]) * (f - static_cast<double>(i));
  return static_cast<std::uint16_t>(std::clamp(lq::round_half_away(y * 65535.0), 0.0, 65535.0));
}

void encode_pixels_plain(const Table& t, const float* rgba, std::uint16_t* rgb, std::size_t n) {
  for (std::size_t c = 0; c < n; ++c)
    for (std::size_t k = 0; k < 3; ++k) rgb[c * 3 + k] = encode_one(t, rgba[c * 4 + k]);
}

// ---- 256-bit vectors: four values per vector of doubles, red, green and blue only ----

// The four values of `x` as samples in 32-bit lanes, exactly as encode_one computes them.
LQ_TARGET_AVX2 inline __m128i encode4(const float* t, __m128 x) {
  const __m256d zero = _mm256_setzero_pd();
  const __m256d v0 = _mm256_cvtps_pd(x);
  // clamp_sample01: NaN gives 0, then 0..1 (infinities at the ends).
  const __m256d number = _mm256_cmp_pd(v0, v0, _CMP_ORD_Q);
  const __m256d v = _mm256_and_pd(_mm256_min_pd(_mm256_max_pd(v0, zero), _mm256_set1_pd(1.0)), number);
  const __m256d f = _mm256_mul_pd(_mm256_sqrt_pd(v), _mm256_set1_pd(16384.0));
  const __m128i i = _mm_min_epi32(_mm256_cvttpd_epi32(_mm256_floor_pd(f)), _mm_set1_epi32(16383));
  // t[i] and t[i + 1] of each lane in one read of eight bytes, then the four t[i] in the low half
  // and the four t[i + 1] in the high half.
  const __m256i pairs = _mm256_i32gather_epi64(reinterpret_cast<const long long*>(t), i, 4);
  const __m256 ends = _mm256_permutevar8x32_ps(_mm256_castsi256_ps(pairs), _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
  const __m256d a = _mm256_cvtps_pd(_mm256_castps256_ps128(ends));
  const __m256d b = _mm256_cvtps_pd(_mm256_extractf128_ps(ends, 1));
  const __m256d y = _mm256_add_pd(a, _mm256_mul_pd(_mm256_sub_pd(b, a), _mm256_sub_pd(f, _mm256_cvtepi32_pd(i))));
  // Half away from zero (y is never negative): the whole part, plus one when the rest is >= 0.5.
  const __m256d p = _mm256_mul_pd(y, _mm256_set1_pd(65535.0));
  const __m256d whole = _mm256_round_pd(p, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
  const __m256d up = _mm256_and_pd(_mm256_cmp_pd(_mm256_sub_pd(p, whole), _mm256_set1_pd(0.5), _CMP_GE_OQ),
                                   _mm256_set1_pd(1.0));
  const __m256d r = _mm256_min_pd(_mm256_max_pd(_mm256_add_pd(whole, up), zero), _mm256_set1_pd(65535.0));
  return _mm256_cvttpd_epi32(r);
}

LQ_TARGET_AVX2 void encode_pixels_avx2(const Table& t, const float* rgba, std::uint16_t* rgb, std::size_t n) {
  // Red, green and blue of two pixels in the first six lanes.
  const __m256i drop_alpha = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
  std::size_t c = 0;
  for (; c + 4 <= n; c += 4) {
    const float* p = rgba + 4 * c;
    const __m256 a = _mm256_permutevar8x32_ps(_mm256_loadu_ps(p), drop_alpha);      // r0 g0 b0 r1 g1 b1
    const __m256 b = _mm256_permutevar8x32_ps(_mm256_loadu_ps(p + 8), drop_alpha);  // r2 g2 b2 r3 g3 b3
    const __m128 a_lo = _mm256_castps256_ps128(a), a_hi = _mm256_extractf128_ps(a, 1);
    const __m128 b_lo = _mm256_castps256_ps128(b), b_hi = _mm256_extractf128_ps(b, 1);
    // The twelve values in the order of the samples: r0 g0 b0 r1, g1 b1 r2 g2, b2 r3 g3 b3.
    const __m128i s0 = encode4(t.data(), a_lo);
    const __m128i s1 = encode4(t.data(), _mm_shuffle_ps(a_hi, b_lo, _MM_SHUFFLE(1, 0, 1, 0)));
    const __m128i s2 = encode4(t.data(), _mm_shuffle_ps(b_lo, b_hi, _MM_SHUFFLE(1, 0, 3, 2)));
    std::uint16_t* o = rgb + 3 * c;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_packus_epi32(s0, s1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 8), _mm_packus_epi32(s2, s2));
  }
  encode_pixels_plain(t, rgba + 4 * c, rgb + 3 * c, n - c);
}

// ---- 512-bit vectors: two pixels (eight values) per vector of doubles ----

LQ_AVX512_INTRINSICS_BEGIN
LQ_TARGET_AVX512 inline __m256i encode8(const float* t, __m256 x) {
  const __m512d zero = _mm512_setzero_pd();
  const __m512d v0 = _mm512_cvtps_pd(x);
  const __mmask8 number = _mm512_cmp_pd_mask(v0, v0, _CMP_ORD_Q);
  const __m512d v = _mm512_maskz_mov_pd(number, _mm512_min_pd(_mm512_max_pd(v0, zero), _mm512_set1_pd(1.0)));
  const __m512d f = _mm512_mul_pd(_mm512_sqrt_pd(v), _mm512_set1_pd(16384.0));
  const __m256i i = _mm256_min_epi32(_mm512_cvttpd_epi32(
                                         _mm512_roundscale_pd(f, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC)),
                                     _mm256_set1_epi32(16383));
  const __m512d a = _mm512_cvtps_pd(_mm256_i32gather_ps(t, i, 4));
  const __m512d b = _mm512_cvtps_pd(_mm256_i32gather_ps(t + 1, i, 4));
  const __m512d y = _mm512_add_pd(a, _mm512_mul_pd(_mm512_sub_pd(b, a), _mm512_sub_pd(f, _mm512_cvtepi32_pd(i))));
  const __m512d p = _mm512_mul_pd(y, _mm512_set1_pd(65535.0));
  const __m512d whole = _mm512_roundscale_pd(p, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
  const __mmask8 up = _mm512_cmp_pd_mask(_mm512_sub_pd(p, whole), _mm512_set1_pd(0.5), _CMP_GE_OQ);
  const __m512d r = _mm512_mask_add_pd(whole, up, whole, _mm512_set1_pd(1.0));
  return _mm512_cvttpd_epi32(_mm512_min_pd(_mm512_max_pd(r, zero), _mm512_set1_pd(65535.0)));
}

LQ_TARGET_AVX512 void encode_pixels_avx512(const Table& t, const float* rgba, std::uint16_t* rgb, std::size_t n) {
  // Red, green and blue of four pixels out of sixteen 16-bit lanes, into the first twelve.
  const __m256i drop_alpha = _mm256_setr_epi16(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 0, 0, 0, 0);
  std::size_t c = 0;
  for (; c + 4 <= n; c += 4) {
    const float* p = rgba + 4 * c;
    const __m512i s = _mm512_inserti64x4(_mm512_castsi256_si512(encode8(t.data(), _mm256_loadu_ps(p))),
                                         encode8(t.data(), _mm256_loadu_ps(p + 8)), 1);
    const __m256i samples = _mm256_permutexvar_epi16(drop_alpha, _mm512_cvtusepi32_epi16(s));
    _mm256_mask_storeu_epi16(rgb + 3 * c, 0x0FFF, samples);
  }
  encode_pixels_plain(t, rgba + 4 * c, rgb + 3 * c, n - c);
}
LQ_AVX512_INTRINSICS_END

}  // namespace

std::uint16_t encode_srgb16(float linear) { return encode_one(srgb_encode_table(), linear); }

void encode_srgb16_pixels(const float* rgba, std::uint16_t* rgb, std::size_t n) {
  lq::simd_pick(encode_pixels_plain, encode_pixels_avx2, encode_pixels_avx512)(srgb_encode_table(), rgba, rgb, n);
}

}  // namespace lq::app

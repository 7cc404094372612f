#pragma once
// Gamma table lookups over runs of values for the stages of core.basic: the plain form, one value
// at a time, and the AVX-512 form, which reads each position's two neighbouring entries as a pair.
#include <immintrin.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "lq/core/gamma.h"
#include "lq/core/simd.h"
#include "pixel.h"

namespace lq::core::basic {

// Values the lookups below carry at a time; a run is at most this long.
constexpr std::size_t kLookupRun = 256;

// The interpolation of detail::gamma_interpolate at positions s[0..n), one value at a time.
struct PlainLookups {
  LQ_INLINE static void interpolate(const std::array<double, 8193>& table, const double* s, double* out,
                                    std::size_t n) {
    for (std::size_t k = 0; k < n; ++k) out[k] = detail::gamma_interpolate(table, s[k]);
  }
};

// The same eight positions at a time in 512-bit vectors: each position's two neighbouring
// entries are read as one 16-byte pair, half the reads of the compiler's own form, which fetches
// every entry on its own. The arithmetic is gamma_interpolate's, lane by lane. An index below 0
// (a position beyond the 32-bit range, whose value the callers drop) reads entry 0.
LQ_AVX512_INTRINSICS_BEGIN
LQ_TARGET_AVX512 inline void interpolate_pairs(const std::array<double, 8193>& table, const double* s, double* out,
                                               std::size_t n) {
  const double* t = table.data();
  std::size_t k = 0;
  for (; k + 8 <= n; k += 8) {
    const __m512d at = _mm512_loadu_pd(s + k);
    const __m256i i = _mm256_min_epi32(_mm256_max_epi32(_mm512_cvttpd_epi32(at), _mm256_setzero_si256()),
                                       _mm256_set1_epi32(8191));
    alignas(32) std::int32_t index[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(index), i);
    // Pairs 0, 2, 4, 6 in the 128-bit lanes of one vector, 1, 3, 5, 7 in the other's; the
    // unpacks then give the entries at the indices and those after them, in lane order.
    __m512d even = _mm512_zextpd128_pd512(_mm_loadu_pd(t + index[0]));
    even = _mm512_insertf64x2(even, _mm_loadu_pd(t + index[2]), 1);
    even = _mm512_insertf64x2(even, _mm_loadu_pd(t + index[4]), 2);
    even = _mm512_insertf64x2(even, _mm_loadu_pd(t + index[6]), 3);
    __m512d odd = _mm512_zextpd128_pd512(_mm_loadu_pd(t + index[1]));
    odd = _mm512_insertf64x2(odd, _mm_loadu_pd(t + index[3]), 1);
    odd = _mm512_insertf64x2(odd, _mm_loadu_pd(t + index[5]), 2);
    odd = _mm512_insertf64x2(odd, _mm_loadu_pd(t + index[7]), 3);
    const __m512d lo = _mm512_unpacklo_pd(even, odd);
    const __m512d hi = _mm512_unpackhi_pd(even, odd);
    const __m512d fraction = _mm512_sub_pd(at, _mm512_cvtepi32_pd(i));
    _mm512_storeu_pd(out + k, _mm512_add_pd(lo, _mm512_mul_pd(_mm512_sub_pd(hi, lo), fraction)));
  }
  for (; k < n; ++k) out[k] = detail::gamma_interpolate(table, s[k]);
}
LQ_AVX512_INTRINSICS_END

struct PairLookups {
  static void interpolate(const std::array<double, 8193>& table, const double* s, double* out, std::size_t n) {
    interpolate_pairs(table, s, out, n);
  }
};

// to_gamma_unit of v[0..n), in place.
template <class Lookups>
LQ_INLINE void encode_unit_run(const GammaTables& gt, double* v, std::size_t n) {
  std::array<double, kLookupRun> at, g;
  for (std::size_t k = 0; k < n; ++k) at[k] = 8192.0 * std::sqrt(v[k] > 0.0 ? v[k] : 0.0);
  Lookups::interpolate(gt.encode, at.data(), g.data(), n);
  for (std::size_t k = 0; k < n; ++k) v[k] = g[k] * (v[k] > 0.0 ? 1.0 : 0.0);
}

// to_linear_unit of v[0..n), in place.
template <class Lookups>
LQ_INLINE void decode_unit_run(const GammaTables& gt, double* v, std::size_t n) {
  std::array<double, kLookupRun> at, g;
  for (std::size_t k = 0; k < n; ++k) at[k] = 8192.0 * (v[k] > 0.0 ? v[k] : 0.0);
  Lookups::interpolate(gt.decode, at.data(), g.data(), n);
  for (std::size_t k = 0; k < n; ++k) v[k] = g[k] * (v[k] > 0.0 ? 1.0 : 0.0);
}

// to_linear of v[0..n) (values in 0..1, NaN excluded, -0 included), in place: the table
// interpolation alone, which gives 0 at 0, with no select for the compiler to turn into a
// condition on the table reads.
template <class Lookups>
LQ_INLINE void decode_clamped_run(const GammaTables& gt, double* v, std::size_t n) {
  std::array<double, kLookupRun> at;
  for (std::size_t k = 0; k < n; ++k) at[k] = 8192.0 * v[k];
  Lookups::interpolate(gt.decode, at.data(), v, n);
}

}  // namespace lq::core::basic

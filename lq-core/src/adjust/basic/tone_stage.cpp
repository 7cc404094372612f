// The tone stage of core.basic on the perceptual plane: shadows and highlights against the
// blurred base, the tone curve, clarity, texture and dehaze.
#include <algorithm>
#include <cmath>

#include "lq/core/par.h"
#include "lq/core/simd.h"
#include "stages.h"

namespace lq::core::basic {

namespace {

constexpr std::size_t kPlaneGrain = 16384;

// The tone stage over the plane positions i0..i0+n of the perceptual plane, one step at a time
// over the whole block so that the processor overlaps pixels. The values are carried in a
// block on the stack; the toned ones are written back to the plane and, when glow is on, the
// glow source is taken from them. `curve` holds the curve table as doubles.
LQ_INLINE void tone_block_body(float* plane, float* glow_source, std::size_t i0, std::size_t n, const ToneInputs& in,
                               const double* curve) {
  std::array<double, kToneBlock> block;
  double* v = block.data();
  for (std::size_t k = 0; k < n; ++k) v[k] = plane[i0 + k];
  // Fields read once here: reads of them under a condition inside a loop do not vectorise.
  const float* base = in.base ? in.base + i0 : nullptr;
  if (base && in.shadows != 0.0) {
    const double s = in.shadows;
    const double lift = in.lift;
    for (std::size_t k = 0; k < n; ++k) {
      const double dark = 1.0 - clamp01(base[k]);
      const double lifted = 1.0 / (1.0 + lift * dark * dark);
      const double deepened = 1.0 - SHADOW_DEEPEN * s * dark;
      const double e = s > 0.0 ? lifted : deepened;
      // The single-precision power, taken in double precision and rounded as powf rounds.
      const double x = static_cast<float>(clamp01(v[k]));
      v[k] = static_cast<float>(vmath::pow_fast(x, static_cast<float>(e)));
    }
  }
  if (base && in.highlights != 0.0) {
    const double h = in.highlights;
    for (std::size_t k = 0; k < n; ++k) v[k] = highlight_tone_at(v[k], base[k], h);
  }
  // The clamp in a loop of its own: in the lookup's loop the compiler would read the table only
  // for finite values, and conditional table reads do not vectorise.
  for (std::size_t k = 0; k < n; ++k) v[k] = 1024.0 * clamp01(v[k]);
  for (std::size_t k = 0; k < n; ++k) v[k] = curve_lookup_at(curve, v[k]);
  if (in.clarity_plane)
    for (std::size_t k = 0; k < n; ++k) {
      const double q = 2.0 * v[k] - 1.0;
      v[k] = v[k] + CLARITY_STRENGTH * in.clarity * soft_limit_single(v[k] - in.clarity_plane[i0 + k], CLARITY_KNEE) *
                        (1.0 - q * q);
    }
  if (in.texture_plane)
    for (std::size_t k = 0; k < n; ++k)
      v[k] = v[k] + TEXTURE_STRENGTH * in.texture * soft_limit_single(v[k] - in.texture_plane[i0 + k], TEXTURE_KNEE);
  const double z = in.dehaze;
  if (z > 0.0 && in.haze) {
    for (std::size_t k = 0; k < n; ++k) {
      double h = DEHAZE_STRENGTH * z * in.haze[i0 + k];
      h = std::isfinite(h) ? std::clamp(h, 0.0, DEHAZE_LIMIT) : 0.0;
      v[k] = (v[k] - h) / (1.0 - h);
    }
  } else if (z < 0.0) {
    const double h = HAZE_VEIL * (-z);
    for (std::size_t k = 0; k < n; ++k) v[k] = v[k] * (1.0 - h) + HAZE_VEIL_LEVEL * h;
  }
  float* toned = plane + i0;
  for (std::size_t k = 0; k < n; ++k) toned[k] = static_cast<float>(clamp01(v[k]));
  if (glow_source)
    for (std::size_t k = 0; k < n; ++k) {
      const float t = toned[k];
      glow_source[i0 + k] = static_cast<float>(smoothstep(GLOW_SOURCE_LOW, GLOW_SOURCE_HIGH, t) * t);
    }
}

void tone_block_plain(float* plane, float* glow_source, std::size_t i0, std::size_t n, const ToneInputs& in,
                      const double* curve) {
  tone_block_body(plane, glow_source, i0, n, in, curve);
}
LQ_TARGET_AVX2 void tone_block_avx2(float* plane, float* glow_source, std::size_t i0, std::size_t n,
                                    const ToneInputs& in, const double* curve) {
  tone_block_body(plane, glow_source, i0, n, in, curve);
}
LQ_TARGET_AVX512 void tone_block_avx512(float* plane, float* glow_source, std::size_t i0, std::size_t n,
                                        const ToneInputs& in, const double* curve) {
  tone_block_body(plane, glow_source, i0, n, in, curve);
}

}  // namespace

ToneBlock* tone_block() { return simd_pick(tone_block_plain, tone_block_avx2, tone_block_avx512); }

void tone_stage(Floats& plane, float* glow_source, const ToneInputs& in, const double* curve) {
  const auto tone_of = tone_block();
  par::for_chunks(plane.size(), kPlaneGrain, [&](std::size_t b, std::size_t e) {
    for (std::size_t i0 = b; i0 < e; i0 += kToneBlock)
      tone_of(plane.data(), glow_source, i0, std::min(kToneBlock, e - i0), in, curve);
  });
}

}  // namespace lq::core::basic

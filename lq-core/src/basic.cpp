// Rendering of "core.basic": the light stage (white balance, gains, highlight roll-off), the
// blurred planes, the tone stage on perceptual luminance and the colour stage that carries
// the toned luminance back onto the pixels and adds mixer, saturation, vignette, glow, grain.
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "lq/core/basic.h"
#include "lq/core/blur.h"
#include "lq/core/gamma.h"
#include "lq/core/numeric.h"
#include "lq/core/par.h"
#include "lq/core/simd.h"
#include "lq/core/vector_math.h"

namespace lq::core {

namespace {

using Planes = Floats;
using Outcome = std::expected<RgbaImage, Cancelled>;

constexpr std::size_t kPlaneGrain = 16384;
// Values the tone stage carries through its steps at a time.
constexpr std::size_t kToneBlock = 512;

// Per-pixel helpers are forced inline into the loops of the stages.
#define LQ_INLINE [[gnu::always_inline]] inline

// The hyperbolic tangent of a single-precision value, rounded to single precision. The vector
// tangent is within a few units of 2^-53 of the true one, so the rounded value is the correctly
// rounded one except within that distance of a rounding boundary.
LQ_INLINE float tanh_single(float x) { return static_cast<float>(vmath::tanh_fast(x)); }

// The soft limit of the tone stage, its hyperbolic tangent taken in single precision.
LQ_INLINE double soft_limit_single(double x, double k) {
  const double kk = k > 0.000001 ? k : 0.000001;
  return static_cast<double>(tanh_single(static_cast<float>(x / kk))) * kk;
}

// What the blurs, the vignette and the grain need of the full picture.
struct Frame {
  double full_width;
  double full_height;
  double x0;
  double y0;
  double long_side;
};

Frame frame_of(const PictureGeometry& g) {
  const double fw = static_cast<double>(std::max<std::size_t>(g.full_width, 1));
  const double fh = static_cast<double>(std::max<std::size_t>(g.full_height, 1));
  return {fw, fh, static_cast<double>(g.x), static_cast<double>(g.y), std::max(fw, fh)};
}

// ---- Gamma table lookups over runs of values ----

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
// GCC 12 warns of the unset pass-through operand inside its own 512-bit intrinsics
// (_mm512_undefined_*), which those intrinsics never read.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
LQ_TARGET_AVX512 void interpolate_pairs(const std::array<double, 8193>& table, const double* s, double* out,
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
#pragma GCC diagnostic pop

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

// to_linear_clamped of v[0..n) (values in 0..1), in place.
template <class Lookups>
LQ_INLINE void decode_clamped_run(const GammaTables& gt, double* v, std::size_t n) {
  std::array<double, kLookupRun> at;
  for (std::size_t k = 0; k < n; ++k) at[k] = 8192.0 * v[k];
  Lookups::interpolate(gt.decode, at.data(), v, n);
}

// ---- Light stage ----

// Planes the stages fill completely, so they start uninitialised.
struct LightPlanes {
  Floats percept;  // to_gamma(min(luma, 1)); later rewritten with the toned values
  Floats dark;     // to_gamma(min(1, min(R, G, B))), only for dehaze
};

// One row of the light stage: the gains (white balance first when set, the highlight roll-off
// after) on the stored pixels, then the perceptual plane and, when asked for, the dark plane.
// Each step runs over the whole row; without white balance every step runs vectorised.
template <class Lookups>
LQ_INLINE void light_row_body(float* px, float* percept, float* dark, std::size_t w, const Gains* wb,
                              const LightGains& light, const GammaTables& gt) {
  const Gains g = light.gains;
  if (wb) {
    for (std::size_t c = 0; c < w; ++c) {
      float* q = px + 4 * c;
      Rgb p = apply_white_balance({q[0], q[1], q[2]}, *wb);
      p = {p.r * g.r, p.g * g.g, p.b * g.b};
      if (light.shoulder) {
        const double peak = std::max({p.r, p.g, p.b});
        if (peak > 0.6) {
          const double f = highlight_shoulder(peak, light.white) / peak;
          p = {p.r * f, p.g * f, p.b * f};
        }
      }
      q[0] = static_cast<float>(p.r);
      q[1] = static_cast<float>(p.g);
      q[2] = static_cast<float>(p.b);
    }
  } else if (light.shoulder) {
    // The shoulder is on only for a white point above 1.
    const double white = light.white;
    for (std::size_t c = 0; c < w; ++c) {
      float* q = px + 4 * c;
      const double r = q[0] * g.r, gr = q[1] * g.g, b = q[2] * g.b;
      const double peak = std::max(std::max(r, gr), b);  // std::max({r, gr, b}) without its loop
      // A factor of exactly 1 where the roll-off does not apply leaves those values as they are.
      const double f = peak > 0.6 ? shoulder_curve(peak, white) / peak : 1.0;
      q[0] = static_cast<float>(r * f);
      q[1] = static_cast<float>(gr * f);
      q[2] = static_cast<float>(b * f);
    }
  } else {
    for (std::size_t c = 0; c < w; ++c) {
      float* q = px + 4 * c;
      q[0] = static_cast<float>(q[0] * g.r);
      q[1] = static_cast<float>(q[1] * g.g);
      q[2] = static_cast<float>(q[2] * g.b);
    }
  }
  std::array<double, kLookupRun> v;
  for (std::size_t c0 = 0; c0 < w; c0 += kLookupRun) {
    const std::size_t n = std::min(kLookupRun, w - c0);
    const float* q0 = px + 4 * c0;
    for (std::size_t c = 0; c < n; ++c) {
      const float* q = q0 + 4 * c;
      // The colour stage measures the luminance again on the same stored values.
      v[c] = std::min(luma(q[0], q[1], q[2]), 1.0);
    }
    encode_unit_run<Lookups>(gt, v.data(), n);
    for (std::size_t c = 0; c < n; ++c) percept[c0 + c] = static_cast<float>(v[c]);
    if (!dark) continue;
    for (std::size_t c = 0; c < n; ++c) {
      const float* q = q0 + 4 * c;
      // std::min of the three without the list's loop: the same value, NaN rules included.
      const double r = q[0], gr = q[1], b = q[2];
      v[c] = std::min(1.0, std::min(std::min(r, gr), b));
    }
    encode_unit_run<Lookups>(gt, v.data(), n);
    for (std::size_t c = 0; c < n; ++c) dark[c0 + c] = static_cast<float>(v[c]);
  }
}

void light_row_plain(float* px, float* percept, float* dark, std::size_t w, const Gains* wb, const LightGains& light,
                     const GammaTables& gt) {
  light_row_body<PlainLookups>(px, percept, dark, w, wb, light, gt);
}
LQ_TARGET_AVX2 void light_row_avx2(float* px, float* percept, float* dark, std::size_t w, const Gains* wb,
                                   const LightGains& light, const GammaTables& gt) {
  light_row_body<PlainLookups>(px, percept, dark, w, wb, light, gt);
}
LQ_TARGET_AVX512 void light_row_avx512(float* px, float* percept, float* dark, std::size_t w, const Gains* wb,
                                       const LightGains& light, const GammaTables& gt) {
  light_row_body<PairLookups>(px, percept, dark, w, wb, light, gt);
}
auto* light_row() { return simd_pick(light_row_plain, light_row_avx2, light_row_avx512); }

LightPlanes light_stage(RgbaImage& image, const BasicParams& params, bool want_dark) {
  const std::optional<Gains> wb =
      white_balance_gains(param_or(params, "wbTemperature", 0.0), param_or(params, "wbTint", 0.0));
  const LightGains light = light_gains(params);
  const std::size_t w = image.width;
  const GammaTables& gt = gamma_tables();
  LightPlanes planes{Floats(image.pixel_count()), Floats(want_dark ? image.pixel_count() : 0)};
  const auto row = light_row();
  par::for_rows(image.height, [&](std::size_t y) {
    row(image.row(y), planes.percept.data() + y * w,
                                               want_dark ? planes.dark.data() + y * w : nullptr, w,
                                               wb ? &*wb : nullptr, light, gt);
  });
  return planes;
}

// ---- Tone stage ----

struct ToneInputs {
  double shadows, highlights, clarity, texture, dehaze;
  double lift;  // SHADOW_LIFT * s * sqrt(s) for positive shadows, the factor of dark² in the exponent
  const float* base;
  const float* clarity_plane;
  const float* texture_plane;
  const float* haze;
};

// The highlights control (see highlight_tone).
LQ_INLINE double highlight_tone_at(double v, double b, double h) {
  const double a = std::fabs(h);
  const double t = clamp01((b - 0.45) / 0.55);
  const double s = t * t * (3.0 - 2.0 * t);
  const double tn = h < 0.0 ? t * (1.0 - 0.5 * a * s) : 1.0 - (1.0 - t) * (1.0 - 0.5 * a * s);
  const double shift = b > 0.45 ? (tn - t) * 0.55 : 0.0;
  const double keep = smoothstep(0.2, 0.55, v);
  double out = v + shift * keep;
  if (h < 0.0) {
    out = out + 0.6 * a * smoothstep(0.45, 0.9, b) * keep * soft_limit_single(v - b, 0.15);
    out = out - 0.12 * a * smoothstep(0.7, 1.0, out) * std::max(out - 0.7, 0.0);
  }
  return out;
}

// The tone stage over the plane positions i0..i0+n of the perceptual plane, one step at a time
// over the whole block so that the processor overlaps pixels. The values are carried in a
// block on the stack; the toned ones are written back to the plane and, when glow is on, the
// glow source is taken from them. `curve` holds the curve table as doubles.
LQ_INLINE void tone_block_body(float* plane, float* glow_source, std::size_t i0, std::size_t n,
                                const ToneInputs& in, const double* curve) {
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
      v[k] = v[k] + 0.9 * in.clarity * soft_limit_single(v[k] - in.clarity_plane[i0 + k], 0.15) * (1.0 - q * q);
    }
  if (in.texture_plane)
    for (std::size_t k = 0; k < n; ++k)
      v[k] = v[k] + 1.4 * in.texture * soft_limit_single(v[k] - in.texture_plane[i0 + k], 0.06);
  const double z = in.dehaze;
  if (z > 0.0 && in.haze) {
    for (std::size_t k = 0; k < n; ++k) {
      double h = 0.6 * z * in.haze[i0 + k];
      h = std::isfinite(h) ? std::clamp(h, 0.0, 0.85) : 0.0;
      v[k] = (v[k] - h) / (1.0 - h);
    }
  } else if (z < 0.0) {
    const double h = 0.35 * (-z);
    for (std::size_t k = 0; k < n; ++k) v[k] = v[k] * (1.0 - h) + 0.82 * h;
  }
  float* toned = plane + i0;
  for (std::size_t k = 0; k < n; ++k) toned[k] = static_cast<float>(clamp01(v[k]));
  if (glow_source)
    for (std::size_t k = 0; k < n; ++k) {
      const float t = toned[k];
      glow_source[i0 + k] = static_cast<float>(smoothstep(0.55, 1.0, t) * t);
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
auto* tone_block() { return simd_pick(tone_block_plain, tone_block_avx2, tone_block_avx512); }

// ---- Colour stage ----

// Point helpers of the colour stage; the exported functions of the same job call them. They are
// written as selects without early returns, so that the loops over a block of pixels run
// vectorised; every branch is computed and the one the condition picks is kept.
// rgb_to_hsl without the rule for grey: for a grey colour the hue is NaN and the saturation
// NaN or 0.
LQ_INLINE Hsl hsl_of_colour(double r, double g, double b) {
  // The pairwise forms pick what std::max({r, g, b}) and std::min({r, g, b}) pick, NaN included.
  const double mx = std::max(std::max(r, g), b);
  const double mn = std::min(std::min(r, g), b);
  const double l = (mx + mn) / 2.0;
  const double d = mx - mn;
  const double s = l > 0.5 ? d / (2.0 - mx - mn) : d / (mx + mn);
  const double hr = (g - b) / d + (g < b ? 6.0 : 0.0);
  const double hg = (b - r) / d + 2.0;
  const double hb = (r - g) / d + 4.0;
  const double h = mx == r ? hr : (mx == g ? hg : hb);
  return {60.0 * h, s, l};
}

LQ_INLINE Hsl hsl_of(double r, double g, double b) {
  const Hsl hsl = hsl_of_colour(r, g, b);
  const bool grey = std::max(std::max(r, g), b) == std::min(std::min(r, g), b);
  return {grey ? 0.0 : hsl.h, grey ? 0.0 : hsl.s, hsl.l};
}

LQ_INLINE double hue_channel(double p, double q, double x) {
  x = x < 0.0 ? x + 1.0 : x;
  x = x > 1.0 ? x - 1.0 : x;
  const double rising = p + (q - p) * 6.0 * x;
  const double falling = p + (q - p) * (2.0 / 3.0 - x) * 6.0;
  return x < 1.0 / 6.0 ? rising : (x < 1.0 / 2.0 ? q : (x < 2.0 / 3.0 ? falling : p));
}

// ((h mod 360) + 360) mod 360 with truncated remainders, for h in -360..720. Below 360 the
// inner remainder is h itself and the outer one an exact subtraction; from 360 on the inner
// remainder h - 360 is exact, adding 360 gives h back and the outer remainder is h - 360.
LQ_INLINE double wrap_degrees_near(double h) {
  const double x = h + 360.0;  // 0..720 after rounding, for h below 360
  const double below = x < 360.0 ? x : (x < 720.0 ? x - 360.0 : x - 720.0);
  return h >= 360.0 ? h - 360.0 : below;
}

LQ_INLINE double wrap_degrees(double h) {
  if (!(h >= -360.0 && h < 720.0)) return std::fmod(std::fmod(h, 360.0) + 360.0, 360.0);
  return wrap_degrees_near(h);
}

// hsl_to_rgb of a hue already wrapped to 0..360.
LQ_INLINE Rgb rgb_of_wrapped(double wrapped, double s, double l) {
  const double q = l < 0.5 ? l * (1.0 + s) : l + s - l * s;
  const double p = 2.0 * l - q;
  const double hh = wrapped / 360.0;
  const double r = hue_channel(p, q, hh + 1.0 / 3.0);
  const double g = hue_channel(p, q, hh);
  const double b = hue_channel(p, q, hh - 1.0 / 3.0);
  const bool grey = s <= 0.0;
  return {grey ? l : r, grey ? l : g, grey ? l : b};
}

// The lattice hash split into its two products, so that a row or a column can carry its own.
constexpr std::uint32_t kHashX = 374761393u;
constexpr std::uint32_t kHashY = 668265263u;

LQ_INLINE double hash_mix(std::uint32_t h) {
  h = (h ^ (h >> 13)) * 1274126177u;
  h = h ^ (h >> 16);
  return static_cast<double>(h) / 4294967296.0;
}

// A lattice coordinate wrapped to 32 bits; out-of-range and non-finite coordinates read as 0.
LQ_INLINE std::uint32_t lattice(double v) {
  if (!(std::fabs(v) < 9.0e15)) return 0;
  return static_cast<std::uint32_t>(static_cast<std::int64_t>(v));
}

// One axis of value noise at a coordinate: the hash products of the cell's two lattice lines
// and the smoothed fraction.
struct NoiseAxis {
  std::uint32_t lo, hi;
  double smooth;
};

LQ_INLINE NoiseAxis noise_axis(double v, std::uint32_t factor) {
  const double vf = std::floor(v);
  const std::uint32_t vi = lattice(vf);
  const double f = v - vf;
  return {vi * factor, (vi + 1u) * factor, f * f * (3.0 - 2.0 * f)};
}

LQ_INLINE double noise_at(const NoiseAxis& x, const NoiseAxis& y) {
  const double a = hash_mix(x.lo + y.lo);
  const double b = hash_mix(x.hi + y.lo);
  const double c = hash_mix(x.lo + y.hi);
  const double d = hash_mix(x.hi + y.hi);
  const double e = a + (b - a) * x.smooth;
  const double f = c + (d - c) * x.smooth;
  return e + (f - e) * y.smooth;
}

struct MixerBand {
  double shift, sat, lum;
};

constexpr double kBandEdges[9] = {0, 30, 60, 120, 180, 240, 275, 315, 360};

// The eight bands field by field; entry 8 repeats entry 0, the colour after magenta.
struct MixerBands {
  std::array<double, 9> shift, sat, lum;
  // Every value finite and every hue shift within -360..360 (a shifted hue then stays in the
  // range of wrap_degrees_near): the mixer may run vectorised.
  bool vector_ready;
};

struct Vignette {
  double amount, start, half_feather, protect;
  double q;
  std::vector<double> column_term;  // |nx|^q for each column of the image
};

// The two octaves of grain noise along one axis.
struct GrainAxis {
  NoiseAxis fine, coarse;
};

struct ColourSettings {
  double saturation, vibrance;
  bool mixer_active;
  MixerBands bands;
  std::optional<Vignette> vignette;
  double glow;
  double grain, cell;
  std::vector<GrainAxis> grain_columns;  // per column of the image, when grain is on
};

GrainAxis grain_axis(double pos, double cell, std::uint32_t factor) {
  return {noise_axis(pos / cell, factor), noise_axis(2.1 * pos / cell + (factor == kHashX ? 17.0 : 31.0), factor)};
}

ColourSettings colour_settings(const BasicParams& params, const Frame& frame, std::size_t width) {
  ColourSettings s{};
  const double z = percent_param(params, "dehaze");
  s.saturation = percent_param(params, "saturation") + z * (z > 0.0 ? 0.25 : 0.35);
  s.vibrance = percent_param(params, "vibrance");

  s.mixer_active = false;
  s.bands.vector_ready = true;
  for (std::size_t i = 0; i < MIXER_COLORS.size(); ++i) {
    const std::string colour(MIXER_COLORS[i]);
    const double hue = param_or(params, "hue_" + colour, 0.0);
    const double sat = param_or(params, "sat_" + colour, 0.0);
    const double lum = param_or(params, "lum_" + colour, 0.0);
    s.bands.shift[i] = hue / 100.0 * 30.0;
    s.bands.sat[i] = sat / 100.0;
    s.bands.lum[i] = lum / 100.0;
    if (hue != 0.0 || sat != 0.0 || lum != 0.0) s.mixer_active = true;
    if (!(std::fabs(s.bands.shift[i]) < 360.0 && std::isfinite(s.bands.sat[i]) && std::isfinite(s.bands.lum[i])))
      s.bands.vector_ready = false;
  }
  s.bands.shift[8] = s.bands.shift[0];
  s.bands.sat[8] = s.bands.sat[0];
  s.bands.lum[8] = s.bands.lum[0];

  const double amount = percent_param(params, "vignette");
  if (amount != 0.0) {
    Vignette v{};
    v.amount = amount;
    const double roundness = percent_param(params, "vignetteRoundness");
    const double feather = std::max(percent_param(params, "vignetteFeather"), 0.02);
    v.start = 0.25 + 0.6 * percent_param(params, "vignetteMidpoint");
    v.half_feather = feather / 2.0;
    v.protect = percent_param(params, "vignetteHighlights");
    v.q = 2.0 + 6.0 * std::max(0.0, -roundness);
    const double aspect = frame.full_width / frame.full_height;
    const double wd = frame.full_width - 1.0 == 0.0 ? 1.0 : frame.full_width - 1.0;
    v.column_term.resize(width);
    for (std::size_t c = 0; c < width; ++c) {
      double nx = 2.0 * (frame.x0 + static_cast<double>(c)) / wd - 1.0;
      if (roundness > 0.0) nx = nx * (1.0 + (aspect - 1.0) * roundness);
      v.column_term[c] = v.q == 2.0 ? nx * nx : std::pow(std::fabs(nx), v.q);
    }
    s.vignette = std::move(v);
  }

  s.glow = percent_param(params, "glow");
  s.grain = percent_param(params, "grain");
  s.cell = std::max(1.0, (0.6 + 3.4 * param_or(params, "grainSize", 0.0) / 100.0) * frame.long_side / 3000.0);
  if (s.grain != 0.0) {
    s.grain_columns.resize(width);
    for (std::size_t c = 0; c < width; ++c)
      s.grain_columns[c] = grain_axis(frame.x0 + static_cast<double>(c), s.cell, kHashX);
  }
  return s;
}

// The mix of the band pair whose edges hold h (edge lo <= h < hi), for h in 0..360. At 360,
// outside the edges, it is magenta * 0 + red * 1: red alone, as the rule for such a hue asks,
// while the band values are finite. A NaN hue reads the first pair.
LQ_INLINE MixerBand mixer_band(const MixerBands& bands, double h) {
  // The number of inner edges at or below h, counted without branches.
  const std::size_t j = (h >= kBandEdges[1]) + (h >= kBandEdges[2]) + (h >= kBandEdges[3]) + (h >= kBandEdges[4]) +
                        (h >= kBandEdges[5]) + (h >= kBandEdges[6]) + (h >= kBandEdges[7]);
  const double u = (h - kBandEdges[j]) / (kBandEdges[j + 1] - kBandEdges[j]);
  return {bands.shift[j] * (1.0 - u) + bands.shift[j + 1] * u, bands.sat[j] * (1.0 - u) + bands.sat[j + 1] * u,
          bands.lum[j] * (1.0 - u) + bands.lum[j + 1] * u};
}

// The mixer's band m on one gamma-encoded pixel of colour hsl, whose saturation must exceed
// 0.001 for the result to count; Wrap turns the shifted hue into 0..360.
template <double (*Wrap)(double)>
LQ_INLINE Rgb mixed_colour(const Hsl& hsl, const MixerBand& m) {
  const double s = clamp01(hsl.s * (1.0 + m.sat));
  const double l = clamp01(hsl.l + 0.35 * m.lum * hsl.s * 2.0 * (m.lum > 0.0 ? 1.0 - hsl.l : hsl.l));
  return rgb_of_wrapped(Wrap(hsl.h + m.shift), s, l);
}

// Saturation and vibrance; Vibrance is the sign of the vibrance, so that each loop carries one
// form of the factor.
template <int Vibrance>
LQ_INLINE Rgb apply_saturation(double sat, double vib, Rgb c) {
  const double y = luma(c.r, c.g, c.b);
  // The gamma values are never NaN, so the pairwise forms pick what the list forms pick.
  const double mx = std::max(std::max(c.r, c.g), c.b);
  const double mn = std::min(std::min(c.r, c.g), c.b);
  const double current = mx > 0.000001 ? (mx - mn) / mx : 0.0;
  double factor = 1.0 + sat;
  if constexpr (Vibrance > 0) {
    const double rest = 1.0 - current;
    factor *= 1.0 + vib * (rest * std::sqrt(rest));  // rest^1.5
  } else if constexpr (Vibrance < 0) {
    factor *= 1.0 + vib;
  }
  factor = std::max(factor, 0.0);
  return {y + (c.r - y) * factor, y + (c.g - y) * factor, y + (c.b - y) * factor};
}

// The vignette mask of the pixels of columns c0..c0+n of a row.
LQ_INLINE void vignette_mask(const Vignette& v, double row_term, std::size_t c0, std::size_t n, double* mask) {
  const double e0 = v.start - v.half_feather;
  const double e1 = v.start + v.half_feather;
  const double* column_term = v.column_term.data() + c0;
  if (v.q == 2.0) {
    for (std::size_t c = 0; c < n; ++c) mask[c] = std::sqrt(column_term[c] + row_term) / std::sqrt(2.0);
  } else {
    const double inv_q = 1.0 / v.q;
    for (std::size_t c = 0; c < n; ++c) mask[c] = std::pow(column_term[c] + row_term, inv_q) / std::sqrt(2.0);
  }
  for (std::size_t c = 0; c < n; ++c) mask[c] = smoothstep(e0, e1, mask[c]);
}

// A negative amount darkens, highlights protected by `protect`; a positive one lightens.
LQ_INLINE Rgb darken_vignette(double amount, double protect, double mask, Rgb c) {
  const double y = luma(c.r, c.g, c.b);
  const double f = 1.0 + amount * mask * (1.0 - protect * smoothstep(0.6, 1.0, y));
  return {c.r * f, c.g * f, c.b * f};
}

LQ_INLINE Rgb lighten_vignette(double amount, double mask, Rgb c) {
  const double k = amount * mask;
  return {c.r + (1.0 - c.r) * k, c.g + (1.0 - c.g) * k, c.b + (1.0 - c.b) * k};
}

LQ_INLINE Rgb apply_glow(double glow_value, double strength, Rgb c) {
  const double bloom = clamp01(glow_value * strength * 1.4);
  return {1.0 - (1.0 - clamp01(c.r)) * (1.0 - bloom), 1.0 - (1.0 - clamp01(c.g)) * (1.0 - 0.97 * bloom),
          1.0 - (1.0 - clamp01(c.b)) * (1.0 - 0.9 * bloom)};
}

// The grain of the pixels of columns c0..c0+n of a row before the mid-tone weight:
// (N / 1.5 - 0.5) * G * 0.16.
LQ_INLINE void grain_values(const ColourSettings& s, const GrainAxis& row, std::size_t c0, std::size_t n,
                            double* out) {
  const GrainAxis* columns = s.grain_columns.data() + c0;
  for (std::size_t c = 0; c < n; ++c) {
    const GrainAxis& col = columns[c];
    const double v = noise_at(col.fine, row.fine) + 0.5 * noise_at(col.coarse, row.coarse);
    out[c] = (v / 1.5 - 0.5) * s.grain * 0.16;
  }
}

// The luminance transfer and gamut fold of one pixel, in linear light.
LQ_INLINE Rgb transfer_luminance(const float* q, double n) {
  // The toned value replaces the pixel's luminance (as the light stage measured it on the
  // stored pixel).
  const double o = static_cast<float>(luma(q[0], q[1], q[2]));
  const double ratio = std::min(n / o, 16.0);
  const bool lit = o > 0.00001;
  const double r = lit ? q[0] * ratio : n;
  const double g = lit ? q[1] * ratio : n;
  const double b = lit ? q[2] * ratio : n;
  // Gamut fold towards the luminance, the brightest channel landing on 1.
  const double peak = std::max(std::max(r, g), b);
  const double l = std::min(n, 1.0);
  const double k = (1.0 - l) / std::max(peak - l, 0.000001);
  if (!(peak > 1.0)) return {r, g, b};
  return {l + (r - l) * k, l + (g - l) * k, l + (b - l) * k};
}

// Pixels of a row the colour stage carries through its steps at a time.
constexpr std::size_t kColourBlock = 256;
static_assert(kColourBlock <= kLookupRun);

// What the colour stage needs of the row a block lies in.
struct ColourRowInputs {
  const GammaTables& gt;
  const ColourSettings& s;
  double row_term;     // |ny|^q of the vignette
  GrainAxis grain_row; // the grain noise along the row's position in the full picture
};

// Gamma-encoded colour of a block of pixels, channel by channel. It lives on the stack of the
// block's loop, which tells the compiler that stores to it never change the tables the steps
// read, so the steps' loops run vectorised.
struct ColourBlock {
  std::array<double, kColourBlock> r, g, b;
  Rgb at(std::size_t i) const { return {r[i], g[i], b[i]}; }
  void set(std::size_t i, Rgb c) {
    r[i] = c.r;
    g[i] = c.g;
    b[i] = c.b;
  }
};

// The mixer over a block. The mixed colours are stored for every pixel and picked for the
// moving ones (saturation above 0.001) in a second loop: with the pick in the same loop, or a
// hue of 0 for grey, the compiler moves the table reads of the mix under a condition, and
// conditional table reads do not vectorise. Grey pixels, whose hue is NaN, are never picked.
LQ_INLINE void mixer_block(const MixerBands& bands, ColourBlock& c, std::size_t n) {
  ColourBlock mixed;
  std::array<double, kColourBlock> saturation;
  if (bands.vector_ready) {
    for (std::size_t k = 0; k < n; ++k) {
      // Clamped channels give hues in 0..360.
      const Hsl hsl = hsl_of_colour(clamp01(c.r[k]), clamp01(c.g[k]), clamp01(c.b[k]));
      saturation[k] = hsl.s;
      mixed.set(k, mixed_colour<wrap_degrees_near>(hsl, mixer_band(bands, hsl.h)));
    }
  } else {
    for (std::size_t k = 0; k < n; ++k) {
      const Hsl hsl = hsl_of(clamp01(c.r[k]), clamp01(c.g[k]), clamp01(c.b[k]));
      saturation[k] = hsl.s;
      // A hue outside 0..360 takes red alone whatever the other bands hold.
      const bool inside = hsl.h >= 0.0 && hsl.h < 360.0;
      const MixerBand m = inside ? mixer_band(bands, hsl.h) : MixerBand{bands.shift[0], bands.sat[0], bands.lum[0]};
      mixed.set(k, mixed_colour<wrap_degrees>(hsl, m));
    }
  }
  for (std::size_t k = 0; k < n; ++k) {
    const bool moves = saturation[k] > 0.001;
    c.set(k, {moves ? mixed.r[k] : c.r[k], moves ? mixed.g[k] : c.g[k], moves ? mixed.b[k] : c.b[k]});
  }
}

// One block of the colour stage: n pixels from column c0 of a row. Each step runs over the
// whole block before the next one starts: the steps are long chains of divisions and roots,
// and short loops let the processor overlap pixels.
template <class Lookups>
LQ_INLINE void colour_block_body(float* px, const float* tone, const float* glow, std::size_t c0, std::size_t n,
                                 const ColourRowInputs& in) {
  const GammaTables& gt = in.gt;
  const ColourSettings& s = in.s;
  ColourBlock c;
  std::array<double, kColourBlock> toned;  // the toned values in linear light
  for (std::size_t k = 0; k < n; ++k) toned[k] = tone[k];
  decode_unit_run<Lookups>(gt, toned.data(), n);
  // Toned values lie in 0..1. A channel above 1 after the fold (at most a rounding above) needs
  // the power of to_gamma; the block is then encoded again the long way.
  std::size_t above = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const Rgb p = transfer_luminance(px + 4 * k, toned[k]);
    above += (p.r > 1.0) + (p.g > 1.0) + (p.b > 1.0);
    c.set(k, p);
  }
  encode_unit_run<Lookups>(gt, c.r.data(), n);
  encode_unit_run<Lookups>(gt, c.g.data(), n);
  encode_unit_run<Lookups>(gt, c.b.data(), n);
  if (above != 0)
    for (std::size_t k = 0; k < n; ++k) {
      const Rgb p = transfer_luminance(px + 4 * k, toned[k]);
      c.set(k, {to_gamma(gt, p.r), to_gamma(gt, p.g), to_gamma(gt, p.b)});
    }
  if (s.mixer_active) mixer_block(s.bands, c, n);
  const double sat = s.saturation, vib = s.vibrance;
  if (vib > 0.0)
    for (std::size_t k = 0; k < n; ++k) c.set(k, apply_saturation<1>(sat, vib, c.at(k)));
  else if (vib < 0.0)
    for (std::size_t k = 0; k < n; ++k) c.set(k, apply_saturation<-1>(sat, vib, c.at(k)));
  else if (sat != 0.0 || vib != 0.0)  // a NaN vibrance leaves the factor 1 + S
    for (std::size_t k = 0; k < n; ++k) c.set(k, apply_saturation<0>(sat, vib, c.at(k)));
  if (s.vignette) {
    std::array<double, kColourBlock> mask;
    vignette_mask(*s.vignette, in.row_term, c0, n, mask.data());
    const double amount = s.vignette->amount, protect = s.vignette->protect;
    if (amount < 0.0)
      for (std::size_t k = 0; k < n; ++k) c.set(k, darken_vignette(amount, protect, mask[k], c.at(k)));
    else
      for (std::size_t k = 0; k < n; ++k) c.set(k, lighten_vignette(amount, mask[k], c.at(k)));
  }
  if (glow)
    for (std::size_t k = 0; k < n; ++k) c.set(k, apply_glow(glow[k], s.glow, c.at(k)));
  if (s.grain != 0.0) {
    std::array<double, kColourBlock> grain;
    grain_values(s, in.grain_row, c0, n, grain.data());
    for (std::size_t k = 0; k < n; ++k) {
      const Rgb v = c.at(k);
      const double l = luma(v.r, v.g, v.b);
      const double g = grain[k] * (0.25 + 3.0 * l * (1.0 - l));
      c.set(k, {v.r + g, v.g + g, v.b + g});
    }
  }
  // Clamped in a loop of its own: with the clamp in the decoding loop the compiler reads the
  // table only for the finite values, and conditional table reads do not vectorise.
  for (std::size_t k = 0; k < n; ++k) c.set(k, {clamp01(c.r[k]), clamp01(c.g[k]), clamp01(c.b[k])});
  decode_clamped_run<Lookups>(gt, c.r.data(), n);
  decode_clamped_run<Lookups>(gt, c.g.data(), n);
  decode_clamped_run<Lookups>(gt, c.b.data(), n);
  for (std::size_t k = 0; k < n; ++k) {
    float* q = px + 4 * k;
    q[0] = static_cast<float>(c.r[k]);
    q[1] = static_cast<float>(c.g[k]);
    q[2] = static_cast<float>(c.b[k]);
    q[3] = static_cast<float>(vmath::unit_or_zero(q[3]));
  }
}

template <class Lookups>
LQ_INLINE void colour_row_body(float* px, const float* tone_row, const float* glow_row, std::size_t w,
                               const ColourRowInputs& in) {
  for (std::size_t c0 = 0; c0 < w; c0 += kColourBlock)
    colour_block_body<Lookups>(px + 4 * c0, tone_row + c0, glow_row ? glow_row + c0 : nullptr, c0,
                      std::min(kColourBlock, w - c0), in);
}

void colour_row_plain(float* px, const float* tone_row, const float* glow_row, std::size_t w,
                      const ColourRowInputs& in) {
  colour_row_body<PlainLookups>(px, tone_row, glow_row, w, in);
}
LQ_TARGET_AVX2 void colour_row_avx2(float* px, const float* tone_row, const float* glow_row, std::size_t w,
                                    const ColourRowInputs& in) {
  colour_row_body<PlainLookups>(px, tone_row, glow_row, w, in);
}
LQ_TARGET_AVX512 void colour_row_avx512(float* px, const float* tone_row, const float* glow_row, std::size_t w,
                                        const ColourRowInputs& in) {
  colour_row_body<PairLookups>(px, tone_row, glow_row, w, in);
}
auto* colour_row() { return simd_pick(colour_row_plain, colour_row_avx2, colour_row_avx512); }

// What the colour stage needs of one row of the image: the vignette's and the grain's terms.
ColourRowInputs colour_row_inputs(const GammaTables& gt, const ColourSettings& s, const Frame& frame,
                                  std::size_t row) {
  const double hd = frame.full_height - 1.0 == 0.0 ? 1.0 : frame.full_height - 1.0;
  const double y_pos = frame.y0 + static_cast<double>(row);
  ColourRowInputs in{gt, s, 0.0, {}};
  if (s.vignette) {
    const double ny = 2.0 * y_pos / hd - 1.0;
    in.row_term = s.vignette->q == 2.0 ? ny * ny : std::pow(std::fabs(ny), s.vignette->q);
  }
  if (s.grain != 0.0) in.grain_row = grain_axis(y_pos, s.cell, kHashY);
  return in;
}

void colour_stage(RgbaImage& image, const Floats& toned, const float* glow, const ColourSettings& s,
                  const Frame& frame) {
  const std::size_t w = image.width;
  const GammaTables& gt = gamma_tables();
  const auto colour = colour_row();
  par::for_rows(image.height, [&](std::size_t row) {
    colour(image.row(row), toned.data() + row * w,
                                                 glow ? glow + row * w : nullptr, w,
                                                 colour_row_inputs(gt, s, frame, row));
  });
}

// An edit without blurred planes (no shadows, highlights, clarity, texture, dehaze nor glow):
// each row goes through the light, tone and colour stages while it is in the cache, its
// perceptual values in a scratch row. Every value gets the arithmetic of the stage-by-stage
// road, in the same order, so the pixels are the same. With `from`, each row of the image is
// first copied from that picture's row.
void row_stages(const RgbaImage* from, RgbaImage& image, const BasicParams& params, const ToneInputs& tone,
                const double* curve, const ColourSettings& s, const Frame& frame) {
  const std::optional<Gains> wb =
      white_balance_gains(param_or(params, "wbTemperature", 0.0), param_or(params, "wbTint", 0.0));
  const LightGains light = light_gains(params);
  const std::size_t w = image.width;
  const GammaTables& gt = gamma_tables();
  const auto light_of = light_row();
  const auto tone_of = tone_block();
  const auto colour_of = colour_row();
  par::for_chunks(image.height, 1, [&](std::size_t b, std::size_t e) {
    Floats percept(w);
    for (std::size_t row = b; row < e; ++row) {
      float* px = image.row(row);
      if (from) std::copy_n(from->row(row), 4 * w, px);
      light_of(px, percept.data(), nullptr, w, wb ? &*wb : nullptr, light, gt);
      for (std::size_t i0 = 0; i0 < w; i0 += kToneBlock)
        tone_of(percept.data(), nullptr, i0, std::min(kToneBlock, w - i0), tone, curve);
      colour_of(px, percept.data(), nullptr, w, colour_row_inputs(gt, s, frame, row));
    }
  });
}

// Blurs a plane through the render's blur entry; nothing when the parameter is off.
std::expected<std::optional<Planes>, Cancelled> optional_blur(bool wanted, const RenderContext& context,
                                                              const Floats& source, const RgbaImage& image,
                                                              double radius) {
  if (!wanted) return std::optional<Planes>{};
  auto blurred = blur_plane(context, std::span<const float>(source), image.width, image.height, radius);
  if (!blurred) return std::unexpected(blurred.error());
  return std::optional<Planes>(std::move(*blurred));
}

const float* ptr(const std::optional<Planes>& p) { return p ? p->data() : nullptr; }

}  // namespace

double highlight_tone(double v, double b, double h) { return highlight_tone_at(v, b, h); }

Hsl rgb_to_hsl(double r, double g, double b) { return hsl_of(r, g, b); }

double hue_to_rgb(double p, double q, double x) { return hue_channel(p, q, x); }

Rgb hsl_to_rgb(double h, double s, double l) { return rgb_of_wrapped(wrap_degrees(h), s, l); }

double hash(std::uint32_t ix, std::uint32_t iy) { return hash_mix(ix * kHashX + iy * kHashY); }

double value_noise(double x, double y) { return noise_at(noise_axis(x, kHashX), noise_axis(y, kHashY)); }

PictureGeometry picture_geometry(const RgbaImage& image, const RenderContext& context) {
  if (context.region)
    return {context.region->full_width, context.region->full_height, context.region->x, context.region->y};
  return {image.width, image.height, 0, 0};
}

namespace {

// The parameters that decide which planes the step blurs.
struct BlurNeeds {
  double shadows, highlights, clarity, texture, dehaze;
  bool glowing;
  // No plane to blur: every row can go through the stages on its own.
  bool none() const {
    return !(shadows != 0.0 || highlights != 0.0 || clarity != 0.0 || texture != 0.0 || dehaze != 0.0 || glowing);
  }
};

BlurNeeds blur_needs(const BasicParams& params) {
  return {percent_param(params, "shadows"), percent_param(params, "highlights"), percent_param(params, "clarity"),
          percent_param(params, "texture"),  percent_param(params, "dehaze"),
          percent_param(params, "glow") != 0.0};
}

// The curve table as doubles.
std::vector<double> curve_of(const BasicParams& params) {
  const std::vector<float> table = build_curve_lut(params);
  return {table.begin(), table.end()};
}

double shadow_lift(double shadows) { return shadows > 0.0 ? SHADOW_LIFT * shadows * std::sqrt(shadows) : 0.0; }

// The step without blurred planes, row by row into `image`, its rows first copied from `from`
// when given.
Outcome basic_rows(const RgbaImage* from, RgbaImage image, const BasicParams& params, const BlurNeeds& n,
                   const RenderContext& context) {
  const Frame frame = frame_of(picture_geometry(image, context));
  const std::vector<double> curve = curve_of(params);
  const ToneInputs tone{n.shadows, n.highlights, n.clarity,      n.texture, n.dehaze, shadow_lift(n.shadows),
                        nullptr,   nullptr,      nullptr,        nullptr};
  row_stages(from, image, params, tone, curve.data(), colour_settings(params, frame, image.width), frame);
  if (context.cancelled()) return std::unexpected(Cancelled{});
  return image;
}

bool tries_the_card(const RenderContext& context) { return context.gpu && !context.tile_cache; }

}  // namespace

Outcome apply_basic(const RgbaImage& image, const BasicParams& params, const RenderContext& context) {
  if (is_identity_basic(params)) return copy_image(image);
  // Without blurred planes the rows are read from the image itself, with no full copy first.
  if (const BlurNeeds n = blur_needs(params); n.none() && !tries_the_card(context))
    return basic_rows(&image, RgbaImage(image.width, image.height, Floats(image.pixels.size())), params, n, context);
  return apply_basic_in_place(copy_image(image), params, context);
}

Outcome apply_basic_in_place(RgbaImage image, const BasicParams& params, const RenderContext& context) {
  if (is_identity_basic(params)) return image;

  const PictureGeometry geometry = picture_geometry(image, context);
  if (tries_the_card(context)) {
    std::optional<RgbaImage> done = context.gpu->basic(image, params, geometry);
    // An answer of another size than asked for is treated as declined.
    if (done && done->width == image.width && done->height == image.height &&
        done->pixels.size() == image.pixels.size())
      return std::move(*done);
  }
  const BlurNeeds n = blur_needs(params);
  if (n.none()) return basic_rows(nullptr, std::move(image), params, n, context);

  const Frame frame = frame_of(geometry);
  const double L = frame.long_side;
  const double shadows = n.shadows, highlights = n.highlights, clarity = n.clarity, texture = n.texture,
               dehaze = n.dehaze;
  const bool want_base = shadows != 0.0 || highlights != 0.0;
  const bool glowing = n.glowing;

  LightPlanes light = light_stage(image, params, dehaze != 0.0);

  // Blurs in a fixed order (base, clarity, texture, haze, glow): tile cache slots follow it.
  auto base = optional_blur(want_base, context, light.percept, image, std::max(2.0, 0.03 * L));
  if (!base) return std::unexpected(base.error());
  auto clarity_plane = optional_blur(clarity != 0.0, context, light.percept, image, std::max(2.0, 0.012 * L));
  if (!clarity_plane) return std::unexpected(clarity_plane.error());
  auto texture_plane = optional_blur(texture != 0.0, context, light.percept, image, std::max(1.0, 0.0022 * L));
  if (!texture_plane) return std::unexpected(texture_plane.error());
  auto haze = optional_blur(dehaze != 0.0, context, light.dark, image, std::max(2.0, 0.02 * L));
  if (!haze) return std::unexpected(haze.error());
  // The glow source is filled later in the tone pass; it takes over the dark plane's memory,
  // which saves mapping a fresh plane.
  Floats glow_source;
  if (glowing) {
    glow_source = std::move(light.dark);
    glow_source.resize(light.percept.size());
  }
  Floats().swap(light.dark);

  if (context.cancelled()) return std::unexpected(Cancelled{});

  const std::vector<double> curve = curve_of(params);
  const double lift = shadow_lift(shadows);
  const ToneInputs tone{shadows,    highlights,          clarity,             texture,  dehaze, lift,
                        ptr(*base), ptr(*clarity_plane), ptr(*texture_plane), ptr(*haze)};
  // The tone stage rewrites the perceptual plane in place; the glow source is taken from the
  // toned values in the same pass.
  Floats& toned = light.percept;
  const auto tone_of = tone_block();
  float* glow_target = glowing ? glow_source.data() : nullptr;
  par::for_chunks(toned.size(), kPlaneGrain, [&](std::size_t b, std::size_t e) {
    for (std::size_t i0 = b; i0 < e; i0 += kToneBlock)
      tone_of(toned.data(), glow_target, i0, std::min(kToneBlock, e - i0), tone, curve.data());
  });
  base->reset();
  clarity_plane->reset();
  texture_plane->reset();
  haze->reset();

  if (context.cancelled()) return std::unexpected(Cancelled{});

  const ColourSettings settings = colour_settings(params, frame, image.width);
  auto glow = optional_blur(glowing, context, glow_source, image, std::max(3.0, 0.025 * L));
  if (!glow) return std::unexpected(glow.error());
  Floats().swap(glow_source);
  colour_stage(image, toned, ptr(*glow), settings, frame);
  return image;
}

}  // namespace lq::core

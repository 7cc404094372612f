#pragma once
// The per-pixel arithmetic of core.basic's tone and colour stages, forced inline into the
// stages' loops. It is written as selects without early returns, so that the loops over a block
// of pixels run vectorised: every branch is computed and the one the condition picks is kept.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "lq/core/basic.h"
#include "lq/core/numeric.h"
#include "lq/core/simd.h"
#include "lq/core/vector_math.h"

namespace lq::core::basic {

// The hyperbolic tangent of a single-precision value, rounded to single precision. The vector
// tangent is within a few units of 2^-53 of the true one, so the rounded value is the correctly
// rounded one except within that distance of a rounding boundary.
LQ_INLINE float tanh_single(float x) { return static_cast<float>(vmath::tanh_fast(x)); }

// The soft limit of the tone stage, its hyperbolic tangent taken in single precision.
LQ_INLINE double soft_limit_single(double x, double k) {
  const double kk = k > 0.000001 ? k : 0.000001;
  return static_cast<double>(tanh_single(static_cast<float>(x / kk))) * kk;
}

// The highlights control (see highlight_tone).
LQ_INLINE double highlight_tone_at(double v, double b, double h) {
  const double a = std::fabs(h);
  const double t = clamp01((b - HIGHLIGHT_PIVOT) / HIGHLIGHT_SPAN);
  const double s = t * t * (3.0 - 2.0 * t);
  const double tn = h < 0.0 ? t * (1.0 - HIGHLIGHT_PULL * a * s) : 1.0 - (1.0 - t) * (1.0 - HIGHLIGHT_PULL * a * s);
  const double shift = b > HIGHLIGHT_PIVOT ? (tn - t) * HIGHLIGHT_SPAN : 0.0;
  const double keep = smoothstep(HIGHLIGHT_KEEP_LOW, HIGHLIGHT_KEEP_HIGH, v);
  double out = v + shift * keep;
  if (h < 0.0) {
    out = out + HIGHLIGHT_DETAIL * a * smoothstep(HIGHLIGHT_DETAIL_LOW, HIGHLIGHT_DETAIL_HIGH, b) * keep *
                    soft_limit_single(v - b, HIGHLIGHT_DETAIL_KNEE);
    out = out - HIGHLIGHT_ROLLOFF * a * smoothstep(HIGHLIGHT_ROLLOFF_START, HIGHLIGHT_ROLLOFF_END, out) *
                    std::max(out - HIGHLIGHT_ROLLOFF_START, 0.0);
  }
  return out;
}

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

// The mixer's band edges: the colours' centre hues, then red again at 360.
constexpr std::array<double, 9> kBandEdges = [] {
  std::array<double, 9> edges{};
  for (std::size_t i = 0; i < MIXER_HUES.size(); ++i) edges[i] = MIXER_HUES[i];
  edges[8] = 360.0;
  return edges;
}();

// The eight bands field by field; entry 8 repeats entry 0, the colour after magenta.
struct MixerBands {
  std::array<double, 9> shift, sat, lum;
  // Every value finite and every hue shift within -360..360 (a shifted hue then stays in the
  // range of wrap_degrees_near): the mixer may run vectorised.
  bool vector_ready;
};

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
// MIXER_SATURATION_MIN for the result to count; Wrap turns the shifted hue into 0..360.
template <double (*Wrap)(double)>
LQ_INLINE Rgb mixed_colour(const Hsl& hsl, const MixerBand& m) {
  const double s = clamp01(hsl.s * (1.0 + m.sat));
  const double l = clamp01(hsl.l + MIXER_LUMINANCE * m.lum * hsl.s * 2.0 * (m.lum > 0.0 ? 1.0 - hsl.l : hsl.l));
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

// A negative amount darkens, highlights protected by `protect`; a positive one lightens.
LQ_INLINE Rgb darken_vignette(double amount, double protect, double mask, Rgb c) {
  const double y = luma(c.r, c.g, c.b);
  const double f = 1.0 + amount * mask * (1.0 - protect * smoothstep(VIGNETTE_PROTECT_LOW, VIGNETTE_PROTECT_HIGH, y));
  return {c.r * f, c.g * f, c.b * f};
}

LQ_INLINE Rgb lighten_vignette(double amount, double mask, Rgb c) {
  const double k = amount * mask;
  return {c.r + (1.0 - c.r) * k, c.g + (1.0 - c.g) * k, c.b + (1.0 - c.b) * k};
}

LQ_INLINE Rgb apply_glow(double glow_value, double strength, Rgb c) {
  const double bloom = clamp01(glow_value * strength * GLOW_STRENGTH);
  return {1.0 - (1.0 - clamp01(c.r)) * (1.0 - bloom), 1.0 - (1.0 - clamp01(c.g)) * (1.0 - GLOW_GREEN * bloom),
          1.0 - (1.0 - clamp01(c.b)) * (1.0 - GLOW_BLUE * bloom)};
}

// The luminance transfer and gamut fold of one pixel, in linear light.
LQ_INLINE Rgb transfer_luminance(const float* q, double n) {
  // The toned value replaces the pixel's luminance (as the light stage measured it on the
  // stored pixel).
  const double o = static_cast<float>(luma(q[0], q[1], q[2]));
  const double ratio = std::min(n / o, TRANSFER_RATIO_MAX);
  const bool lit = o > TRANSFER_LUMA_MIN;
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

}  // namespace lq::core::basic

// The colour stage of core.basic: the toned luminance carried back onto the pixels, then the
// mixer, saturation and vibrance, vignette, glow and grain, block by block along each row.
#include <algorithm>
#include <cmath>
#include <string>

#include "gamma_runs.h"
#include "lq/core/par.h"
#include "lq/core/simd.h"
#include "stages.h"

namespace lq::core::basic {

namespace {

GrainAxis grain_axis(double pos, double cell, std::uint32_t factor) {
  const double offset = factor == kHashX ? GRAIN_OCTAVE_X : GRAIN_OCTAVE_Y;
  return {noise_axis(pos / cell, factor), noise_axis(GRAIN_OCTAVE_SCALE * pos / cell + offset, factor)};
}

}  // namespace

ColourSettings colour_settings(const BasicParams& params, const Frame& frame, std::size_t width) {
  ColourSettings s{};
  const double z = percent_param(params, "dehaze");
  s.saturation = percent_param(params, "saturation") + z * (z > 0.0 ? DEHAZE_SATURATION : HAZE_SATURATION);
  s.vibrance = percent_param(params, "vibrance");

  s.mixer_active = false;
  s.bands.vector_ready = true;
  for (std::size_t i = 0; i < MIXER_COLORS.size(); ++i) {
    const std::string colour(MIXER_COLORS[i]);
    const double hue = param_or(params, "hue_" + colour, 0.0);
    const double sat = param_or(params, "sat_" + colour, 0.0);
    const double lum = param_or(params, "lum_" + colour, 0.0);
    s.bands.shift[i] = hue / 100.0 * MIXER_HUE_SHIFT;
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
    const double feather = std::max(percent_param(params, "vignetteFeather"), VIGNETTE_FEATHER_MIN);
    v.start = VIGNETTE_START + VIGNETTE_START_RANGE * percent_param(params, "vignetteMidpoint");
    v.half_feather = feather / 2.0;
    v.protect = percent_param(params, "vignetteHighlights");
    v.q = VIGNETTE_POWER + VIGNETTE_POWER_RANGE * std::max(0.0, -roundness);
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
  const double size = param_or(params, "grainSize", 0.0);
  s.cell = std::max(GRAIN_CELL_MIN, (GRAIN_CELL + GRAIN_CELL_RANGE * size / 100.0) * frame.long_side / GRAIN_CELL_SIDE);
  if (s.grain != 0.0) {
    s.grain_columns.resize(width);
    for (std::size_t c = 0; c < width; ++c)
      s.grain_columns[c] = grain_axis(frame.x0 + static_cast<double>(c), s.cell, kHashX);
  }
  return s;
}

namespace {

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

// The grain of the pixels of columns c0..c0+n of a row before the mid-tone weight:
// (N / GRAIN_NOISE_RANGE - 0.5) * G * GRAIN_STRENGTH, N the sum of the two octaves.
LQ_INLINE void grain_values(const ColourSettings& s, const GrainAxis& row, std::size_t c0, std::size_t n, double* out) {
  const GrainAxis* columns = s.grain_columns.data() + c0;
  for (std::size_t c = 0; c < n; ++c) {
    const GrainAxis& col = columns[c];
    const double v = noise_at(col.fine, row.fine) + GRAIN_OCTAVE * noise_at(col.coarse, row.coarse);
    out[c] = (v / GRAIN_NOISE_RANGE - 0.5) * s.grain * GRAIN_STRENGTH;
  }
}

// Pixels of a row the colour stage carries through its steps at a time.
constexpr std::size_t kColourBlock = 256;
static_assert(kColourBlock <= kLookupRun);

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
// moving ones (saturation above MIXER_SATURATION_MIN) in a second loop: with the pick in the
// same loop, or a hue of 0 for grey, the compiler moves the table reads of the mix under a
// condition, and conditional table reads do not vectorise. Grey pixels, whose hue is NaN, are
// never picked.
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
    const bool moves = saturation[k] > MIXER_SATURATION_MIN;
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
      const double g = grain[k] * (GRAIN_WEIGHT + GRAIN_WEIGHT_MIDTONES * l * (1.0 - l));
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

}  // namespace

ColourRow* colour_row() { return simd_pick(colour_row_plain, colour_row_avx2, colour_row_avx512); }

// What the colour stage needs of one row of the image: the vignette's and the grain's terms.
ColourRowInputs colour_row_inputs(const GammaTables& gt, const ColourSettings& s, const Frame& frame, std::size_t row) {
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
    colour(image.row(row), toned.data() + row * w, glow ? glow + row * w : nullptr, w,
           colour_row_inputs(gt, s, frame, row));
  });
}

}  // namespace lq::core::basic

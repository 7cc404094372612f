#pragma once
// The stages of core.basic, each over a whole image or row by row: the light stage (white
// balance, gains, highlight roll-off, the perceptual and dark planes), the tone stage on the
// perceptual plane and the colour stage that carries the toned luminance back onto the pixels.
// Each row or block function is picked for the vector level in use.
#include <array>
#include <cstddef>
#include <optional>
#include <vector>

#include "lq/core/basic.h"
#include "lq/core/gamma.h"
#include "lq/core/image.h"
#include "pixel.h"

namespace lq::core::basic {

// What the blurs, the vignette and the grain need of the full picture.
struct Frame {
  double full_width;
  double full_height;
  double x0;
  double y0;
  double long_side;
};

// ---- Light stage ----

// Planes the stages fill completely, so they start uninitialised.
struct LightPlanes {
  Floats percept;  // to_gamma(min(luma, 1)); later rewritten with the toned values
  Floats dark;     // to_gamma(min(1, min(R, G, B))), only for dehaze
};

// One row of the light stage at the level in use: the gains on the stored pixels, then the
// perceptual plane and, when `dark` is given, the dark plane.
using LightRow = void(float* px, float* percept, float* dark, std::size_t w, const Gains* wb, const LightGains& light,
                      const GammaTables& gt);
LightRow* light_row();

LightPlanes light_stage(RgbaImage& image, const BasicParams& params, bool want_dark);

// ---- Tone stage ----

// Values the tone stage carries through its steps at a time.
constexpr std::size_t kToneBlock = 512;

struct ToneInputs {
  double shadows, highlights, clarity, texture, dehaze;
  double lift;  // SHADOW_LIFT * s * sqrt(s) for positive shadows, the factor of dark² in the exponent
  const float* base;
  const float* clarity_plane;
  const float* texture_plane;
  const float* haze;
};
// The tone stage over plane positions i0..i0+n at the level in use; `curve` holds the curve
// table as doubles.
using ToneBlock = void(float* plane, float* glow_source, std::size_t i0, std::size_t n, const ToneInputs& in,
                       const double* curve);
ToneBlock* tone_block();

// The tone stage over the whole perceptual plane, in place; with `glow_source`, the glow source
// is taken from the toned values in the same pass.
void tone_stage(Floats& plane, float* glow_source, const ToneInputs& in, const double* curve);

// ---- Colour stage ----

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
ColourSettings colour_settings(const BasicParams& params, const Frame& frame, std::size_t width);

// What the colour stage needs of the row a block lies in.
struct ColourRowInputs {
  const GammaTables& gt;
  const ColourSettings& s;
  double row_term;      // |ny|^q of the vignette
  GrainAxis grain_row;  // the grain noise along the row's position in the full picture
};
// What the colour stage needs of one row of the image: the vignette's and the grain's terms.
ColourRowInputs colour_row_inputs(const GammaTables& gt, const ColourSettings& s, const Frame& frame, std::size_t row);

// The colour stage over one row at the level in use.
using ColourRow = void(float* px, const float* tone_row, const float* glow_row, std::size_t w,
                       const ColourRowInputs& in);
ColourRow* colour_row();

void colour_stage(RgbaImage& image, const Floats& toned, const float* glow, const ColourSettings& s,
                  const Frame& frame);

}  // namespace lq::core::basic

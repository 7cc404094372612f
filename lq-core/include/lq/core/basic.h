#pragma once
// "core.basic": light, white balance, presence, the four-zone tone curve, the eight-colour
// mixer, vignette, grain and glow in one step. The point functions are exposed for the
// graphics-card engine, light zones and the tests; the stages run in apply_basic_in_place.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "lq/core/basic_look.h"
#include "lq/core/cancel.h"
#include "lq/core/gpu.h"
#include "lq/core/image.h"
#include "lq/core/numeric.h"
#include "lq/core/render_context.h"
#include "lq/core/steps.h"

namespace lq::core {

// A core.basic parameter map after resolution: exactly the 55 keys, finite and in range.
using BasicParams = ParamMap;

inline constexpr std::array<std::string_view, 8> MIXER_COLORS = {"red",  "orange", "yellow", "green",
                                                                 "aqua", "blue",   "purple", "magenta"};
// Centre hue of each mixer colour in degrees; the colour stage also uses them as band edges.
inline constexpr std::array<double, 8> MIXER_HUES = {0, 30, 60, 120, 180, 240, 275, 315};

// The 55 rows: 31 named parameters, then hue/sat/lum for each mixer colour.
std::vector<ParamDef> basic_parameter_defs();
// The step's raw parameters resolved against basic_parameter_defs.
BasicParams resolve_basic_parameters(const ParamMap& raw);
// True when the step would change nothing (splits, vignette shape and grain size alone change nothing).
bool is_identity_basic(const BasicParams& params);

// ---- White balance, light gains and the tone curve ----

struct Gains {
  double r, g, b;
  bool operator==(const Gains&) const = default;
};

// Linear sRGB-primaries RGB to linear ProPhoto RGB, rows giving output red, green, blue.
inline constexpr double SRGB_TO_PROPHOTO[3][3] = {{0.5293459267, 0.3300727994, 0.140581274},
                                                  {0.0983743425, 0.873461024, 0.0281646335},
                                                  {0.0168832176, 0.1176724712, 0.8654443111}};
inline constexpr double PROPHOTO_TO_SRGB[3][3] = {{2.0340759369, -0.727334207, -0.3067417299},
                                                  {-0.2288133197, 1.2317301573, -0.0029168376},
                                                  {-0.0085698384, -0.1532865698, 1.1618564082}};

// Gains of the white-balance model, or none when both controls are 0 (the transform is skipped).
std::optional<Gains> white_balance_gains(double wb_temperature, double wb_tint);
// The white-balance transform of one linear pixel: in ProPhoto, x -> k x / ((k - 1) x + 1).
Rgb apply_white_balance(Rgb pixel, const Gains& gains);

// Warmth, tint and exposure gains with the white point W (largest gain); shoulder when W > 1.
struct LightGains {
  Gains gains;
  double white;
  bool shoulder;
};
LightGains light_gains(const BasicParams& params);
// highlight_shoulder above its knee, for peak > SHOULDER_KNEE and white > 1.
inline double shoulder_curve(double peak, double white) {
  const double u = (peak - SHOULDER_KNEE) / SHOULDER_RANGE;
  const double w = (white - SHOULDER_KNEE) / SHOULDER_RANGE;
  return SHOULDER_KNEE + SHOULDER_RANGE * u * (1.0 + u / (w * w)) / (1.0 + u);
}
// Extended Reinhard roll-off of a pixel's largest channel p onto 1 for white point W. Inline,
// so that the light stage's loop over a row runs vectorised.
inline double highlight_shoulder(double peak, double white) {
  if (peak <= SHOULDER_KNEE || white <= 1.0) return peak;
  return shoulder_curve(peak, white);
}

// The global tone curve (whites, blacks, fade, contrast, zones); not clamped.
double global_curve(double x, const BasicParams& params);
// The four-zone parametric curve's offset at x in 0..1.
double tone_curve_offset(double x, const BasicParams& params);
// 1025 entries: the clamped global curve at i / 1024.
std::vector<float> build_curve_lut(const BasicParams& params);
// Interpolated lookup of a 1025-entry curve table at x = 1024 v for a v in 0..1 (NaN excluded).
// The table may hold the curve's floats or the same values as doubles, which a vectorised loop
// reads faster.
template <class T>
inline double curve_lookup_at(const T* table, double x) {
  // floor: x is 0..1024. Through a signed 32-bit integer, which converts in one instruction for
  // a vector of values too.
  std::int32_t k = static_cast<std::int32_t>(x);
  if (k > 1024) k = 1024;
  const std::int32_t j = k < 1024 ? k + 1 : 1024;
  const double ti = table[k];
  return ti + (static_cast<double>(table[j]) - ti) * (x - static_cast<double>(k));
}

// Interpolated lookup of a 1025-entry curve table at v (clamped to 0..1).
inline double curve_lookup(const std::vector<float>& table, double v) {
  return curve_lookup_at(table.data(), 1024.0 * clamp01(v));
}
// ---- Tone and colour stage helpers ----

// The highlights control on a gamma value v whose blurred surroundings have brightness b.
double highlight_tone(double v, double b, double h);

struct Hsl {
  double h, s, l;
};
Hsl rgb_to_hsl(double r, double g, double b);
Rgb hsl_to_rgb(double h, double s, double l);

// Integer lattice hash in 0..1 and the smooth value noise built on it.
double hash(std::uint32_t ix, std::uint32_t iy);
double value_noise(double x, double y);

// ---- Rendering ----

// Renders the step on a copy (a plain copy when the step is identity).
std::expected<RgbaImage, Cancelled> apply_basic(const RgbaImage& image, const BasicParams& params,
                                                const RenderContext& context);
// Renders the step over the image's own pixels; the graphics card is tried first when the
// context has an engine and no tile cache.
std::expected<RgbaImage, Cancelled> apply_basic_in_place(RgbaImage image, const BasicParams& params,
                                                         const RenderContext& context);

}  // namespace lq::core

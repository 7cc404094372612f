// White balance and the light gains of core.basic: warmth, tint and exposure with the white
// point that decides the highlight roll-off.
#include <algorithm>
#include <cmath>

#include "lq/core/basic.h"
#include "lq/core/numeric.h"

namespace lq::core {

namespace {

// One point of a control's gain curve; interpolate_knots needs a table's keys in ascending order.
struct Knot {
  double key;
  double r, g, b;
};

// Natural-log gains per channel, keyed by the control's value.
constexpr Knot kTemperatureKnots[] = {
    {-150, 1.3983, 1.5944, 4.3257},
    {-100, 1.1698, 1.0742, 4.0628},
    {-50, 0.2539, 0.347, 1.6942},
    {-20, 0.0476, 0.1187, 0.5885},
    {0, 0, 0, 0},
    {20, 0.4981, 0.4043, 0.0187},
    {50, 1.0906, 0.8652, 0.0761},
    {100, 1.654, 1.3334, 0.1483},
};
constexpr Knot kTintKnots[] = {
    {-100, 0.3239, 1.2315, 0.139}, {-50, 0.1771, 0.4937, 0.022}, {0, 0, 0, 0},
    {50, 0.2808, 0.0092, 0.534},   {100, 0.7213, 0.115, 1.6383},
};

template <std::size_t N>
Gains interpolate_knots(const Knot (&knots)[N], double value) {
  // NaN counts as 0, whose knot has zero log gains; values beyond the table take its end knot, so
  // 200 on the temperature table acts as 100.
  value = std::isnan(value) ? 0.0 : std::clamp(value, knots[0].key, knots[N - 1].key);
  for (std::size_t i = 1; i < N; ++i) {
    if (knots[i].key < value) continue;
    const Knot& a = knots[i - 1];
    const Knot& b = knots[i];
    // Temperature 35 lies between knots 20 and 50, so t is 0.5 and the red log gain is (0.4981 +
    // 1.0906) / 2 = 0.79435.
    const double t = b.key <= a.key ? 0.0 : (value - a.key) / (b.key - a.key);
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
  }
  return {knots[N - 1].r, knots[N - 1].g, knots[N - 1].b};
}

Rgb multiply(const double (&m)[3][3], Rgb c) {
  return {m[0][0] * c.r + m[0][1] * c.g + m[0][2] * c.b, m[1][0] * c.r + m[1][1] * c.g + m[1][2] * c.b,
          m[2][0] * c.r + m[2][1] * c.g + m[2][2] * c.b};
}

// NaN fails the comparison and passes through unchanged.
double floor_zero(double x) { return x < 0.0 ? 0.0 : x; }

// White stays white while the gain acts on the darker values.
double white_fixed_gain(double k, double x) { return k * x / ((k - 1.0) * x + 1.0); }

}  // namespace

// Empty when both controls are 0, which lets row_stages hand the light stage a null pointer
// instead of gains.
std::optional<Gains> white_balance_gains(double wb_temperature, double wb_tint) {
  if (wb_temperature == 0.0 && wb_tint == 0.0) return std::nullopt;
  const Gains t = interpolate_knots(kTemperatureKnots, wb_temperature);
  const Gains n = interpolate_knots(kTintKnots, wb_tint);
  // Adding the logs before exp multiplies the two controls' gains.
  return Gains{std::exp(t.r + n.r), std::exp(t.g + n.g), std::exp(t.b + n.b)};
}

Rgb apply_white_balance(Rgb pixel, const Gains& gains) {
  Rgb p = multiply(SRGB_TO_PROPHOTO, pixel);
  // The knots hold no negative logs, so gains are at least 1; with inputs floored at 0, the
  // denominator in white_fixed_gain stays at least 1.
  p = {floor_zero(p.r), floor_zero(p.g), floor_zero(p.b)};
  p = {white_fixed_gain(gains.r, p.r), white_fixed_gain(gains.g, p.g), white_fixed_gain(gains.b, p.b)};
  const Rgb out = multiply(PROPHOTO_TO_SRGB, p);
  // The way back to sRGB can give negative channels for colours outside its gamut.
  return {floor_zero(out.r), floor_zero(out.g), floor_zero(out.b)};
}

LightGains light_gains(const BasicParams& params) {
  const double t = percent_param(params, "temperature");
  const double n = percent_param(params, "tint");
  const double red = std::exp(TEMPERATURE_GAIN * t);
  const double green = std::exp(-TINT_GAIN * n);
  const double blue = std::exp(-TEMPERATURE_GAIN * t);
  // Dividing by this weighted sum keeps a grey's luminance under warmth and tint, leaving
  // brightness to exposure.
  const double y = 0.2126 * red + 0.7152 * green + 0.0722 * blue;
  const double e = std::pow(2.0, param_or(params, "exposure", 0.0));
  const Gains g{red / y * e, green / y * e, blue / y * e};
  // The largest gain is where an input of 1 ends up: exposure 1 with neutral warmth and tint gives
  // about 2, which sets the flag.
  const double white = std::max({g.r, g.g, g.b});
  return {g, white, white > 1.0};
}

}  // namespace lq::core

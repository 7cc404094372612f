// The per-pixel functions of core.basic exposed to the graphics-card engine, light zones and the
// tests: the same arithmetic the stages run.
#include "lq/core/basic.h"
#include "pixel.h"

namespace lq::core {

using namespace basic;

double highlight_tone(double v, double b, double h) { return highlight_tone_at(v, b, h); }

Hsl rgb_to_hsl(double r, double g, double b) { return hsl_of(r, g, b); }

Rgb hsl_to_rgb(double h, double s, double l) { return rgb_of_wrapped(wrap_degrees(h), s, l); }

double hash(std::uint32_t ix, std::uint32_t iy) { return hash_mix(ix * kHashX + iy * kHashY); }

double value_noise(double x, double y) { return noise_at(noise_axis(x, kHashX), noise_axis(y, kHashY)); }

}  // namespace lq::core

// Colour filters, pixel by pixel in gamma space: graduated colour, split toning, colour
// accent, cast remover (after one whole-picture statistic), cross processing and colour grading.
#include "lq/core/filters/colour.h"

#include <cmath>

#include "../filter_branches.h"
#include "lq/core/tiles.h"

namespace lq::core {
namespace {

double pct(const ParamMap& p, std::string_view key) { return param_value(p, key) / 100.0; }

// Tints along the height of the picture. Adding Y0 and dividing by the full height puts a row of a
// region at the same point of the gradient as in the whole picture.
void graduated_color_rows(RgbaImage& image, const FilterFrame& f, const Rgb& tint, double t, double position,
                          double strength, double side) {
  // Soft-light mix: a tint of 0.5 leaves x as it is, 0 gives x squared and 1 gives the square root
  // of x. The max keeps negative input out of the root.
  const auto soft = [](double x, double c) {
    return c < 0.5 ? x - (1.0 - 2.0 * c) * x * (1.0 - x) : x + (2.0 * c - 1.0) * (std::sqrt(std::max(x, 0.0)) - x);
  };
  for_each_row(image, [&](std::size_t row, std::span<float> px) {
    const double d = (f.Y0 + static_cast<double>(row)) / f.H - position;
    const double u = smoothstep(-t, t, d);
    // Side 1 puts the full strength above the position, where u is 0; any other value puts it
    // below.
    const double k = strength * (side != 1.0 ? 1.0 - u : u);
    gamma_row(px, [&](std::size_t, double r, double g, double b) {
      return Rgb{r + (soft(r, tint.r) - r) * k, g + (soft(g, tint.g) - g) * k, b + (soft(b, tint.b) - b) * k};
    });
  });
}

void split_tone_rows(RgbaImage& image, double hh, double sh, double hs, double ss, double balance) {
  for_each_row(image, [&](std::size_t, std::span<float> px) {
    gamma_row(px, [&](std::size_t, double r, double g, double b) {
      return split_tone({r, g, b}, hh, sh, hs, ss, balance);
    });
  });
}

void color_accent_rows(RgbaImage& image, double keep_hue, double range, double desaturate, double boost) {
  for_each_row(image, [&](std::size_t, std::span<float> px) {
    gamma_row(px, [&](std::size_t, double r, double g, double b) {
      const HueSat hs = hue_sat(r, g, b);
      // Near-grey pixels have no dependable hue, so below a saturation of 0.08 they count as not
      // kept. Otherwise v is 1 up to 60 percent of the range and falls to 0 at its end.
      const double v = hs.sat < 0.08 ? 0.0 : 1.0 - smoothstep(0.6 * range, range, hue_distance(hs.hue, keep_hue));
      const double l = luma(r, g, b);
      // Scales the distance from luma: an unkept pixel at full desaturate gets 0 and turns grey, a
      // kept one at boost 0.5 gets 1.3.
      const double f = (1.0 - desaturate) * (1.0 - v) + (1.0 + 0.6 * boost) * v;
      return Rgb{l + (r - l) * f, l + (g - l) * f, l + (b - l) * f};
    });
  });
}

void cast_remover_rows(RgbaImage& image, const Rgb& gains) {
  for_each_row(image, [&](std::size_t, std::span<float> px) {
    gamma_row(px, [&](std::size_t, double r, double g, double b) {
      return Rgb{r * gains.r, g * gains.g, b * gains.b};
    });
  });
}

void cross_process_rows(RgbaImage& image, double variant, double strength) {
  // Leaves 0, 0.5 and 1 in place; a positive k steepens the middle and a negative one flattens it.
  // With k = 0.4, 0.75 moves to 0.825.
  const auto curve = [](double x, double k) { return clamp01(x + 4.0 * k * x * (1.0 - x) * (x - 0.5)); };
  // Pulls values towards 0.18, which lifts black and lowers white: t = 0.22 turns 0 into about
  // 0.04 and 1 into about 0.82.
  const auto fade = [](double x, double t) { return clamp01(x * (1.0 - t) + 0.18 * t); };
  for_each_row(image, [&](std::size_t, std::span<float> px) {
    gamma_row(px, [&](std::size_t, double r, double g, double b) {
      Rgb target;
      // The variant is compared exactly, so anything other than 1 or 2 falls through to the third
      // look.
      if (variant == 1.0) target = {curve(r, 0.35), fade(curve(g, -0.25), 0.12), curve(b, 0.3)};
      else if (variant == 2.0) target = {fade(curve(r, -0.3), 0.1), curve(g, 0.3), curve(b, 0.35)};
      else target = {curve(r, 0.4), curve(g, 0.3), fade(curve(b, -0.35), 0.22)};
      return Rgb{r + (target.r - r) * strength, g + (target.g - g) * strength, b + (target.b - b) * strength};
    });
  });
}

struct Zone {
  Rgb tint;  // a colour direction with zero luma
  double sat, lum;
};

// Splits each pixel between shadows, midtones and highlights by its luma shifted by o, then adds
// the zones' tints and lifts. The parameter e is half the width of each transition and must be
// above 0.
void color_grading_rows(RgbaImage& image, const Zone (&zones)[3], double e, double o) {
  for_each_row(image, [&](std::size_t, std::span<float> px) {
    gamma_row(px, [&](std::size_t, double r, double g, double b) {
      const double t = luma(r, g, b) + o;
      const double ws = 1.0 - smoothstep(0.33 - e, 0.33 + e, t);
      const double wh = smoothstep(0.67 - e, 0.67 + e, t);
      // Midtones take what the other two leave. With e = 0.08 and t = 0.33 the weights are 0.5,
      // 0.5 and 0; the max keeps the middle from going negative.
      const double weights[3] = {ws, std::max(0.0, 1.0 - ws - wh), wh};
      double dr = 0.0, dg = 0.0, db = 0.0, lift = 0.0;
      for (int z = 0; z < 3; ++z) {
        const double a = 0.5 * zones[z].sat * weights[z];
        dr += zones[z].tint.r * a;
        dg += zones[z].tint.g * a;
        db += zones[z].tint.b * a;
      }
      // The tints have no luma of their own, so brightness changes only here, by the same amount
      // in all three channels and at most 0.25 for a full lum.
      for (int z = 0; z < 3; ++z) lift += 0.25 * zones[z].lum * weights[z];
      return Rgb{r + dr + lift, g + dg + lift, b + db + lift};
    });
  });
}

// Subtracting the colour's luma from each channel leaves a direction that shifts hue without
// changing brightness.
Zone grading_zone(const ParamMap& p, std::string_view hue, std::string_view sat, std::string_view lum) {
  const Rgb c = hue_color(param_value(p, hue));
  const double l = luma(c.r, c.g, c.b);
  return {{c.r - l, c.g - l, c.b - l}, pct(p, sat), pct(p, lum)};
}

}  // namespace

// The order is highlight hue and saturation, then shadow hue and saturation, so hs is the shadow
// hue. The weight w belongs to the highlights and 1 - w to the shadows; at balance 0 they are
// equal at a luma of 0.525, and a positive balance moves more tones to the highlights.
Rgb split_tone(const Rgb& c, double hh, double sh, double hs, double ss, double balance) {
  const double w = smoothstep(0.2, 0.85, luma(c.r, c.g, c.b) + 0.3 * balance);
  const Rgb ch = hue_color(hh);
  const Rgb cs = hue_color(hs);
  const double lh = luma(ch.r, ch.g, ch.b);
  const double ls = luma(cs.r, cs.g, cs.b);
  const double a = 0.45 * sh * w;
  const double e = 0.45 * ss * (1.0 - w);
  return {c.r + (ch.r - lh) * a + (cs.r - ls) * e, c.g + (ch.g - lh) * a + (cs.g - ls) * e,
          c.b + (ch.b - lh) * a + (cs.b - ls) * e};
}

// Pulls the channel means towards their common grey. Means of 0.6, 0.5 and 0.4 at full strength
// give gains of about 0.83, 1 and 1.25; with full keep_warmth, red and blue get only 0.4 of the
// correction, about 0.93 and 1.1. The count must be above 0, which colour_branch checks first.
Rgb cast_remover_gains(double sum_r, double sum_g, double sum_b, double count, double strength, double keep_warmth) {
  const double grey = (sum_r + sum_g + sum_b) / (3.0 * count);
  const double p = 1.0 - 0.6 * keep_warmth;
  const auto gain = [&](double sum, double s) {
    const double mean = sum / count;
    const double g = 1.0 + (grey / mean - 1.0) * s;
    // A channel that sums to 0 makes the division infinite or NaN; it keeps a gain of 1.
    return mean > 0.0 && std::isfinite(g) ? g : 1.0;
  };
  return {gain(sum_r, strength * p), gain(sum_g, strength), gain(sum_b, strength * p)};
}

FilterResult colour_branch(std::string_view id, RgbaImage image, const ParamMap& p, const RenderContext& context,
                           const FilterFrame& frame) {
  if (id == "filter.graduated-color") {
    graduated_color_rows(image, frame, hue_color(param_value(p, "color")), 0.02 + 0.5 * pct(p, "transition"),
                         pct(p, "position"), pct(p, "strength"), param_value(p, "side"));
  } else if (id == "filter.split-tone") {
    split_tone_rows(image, param_value(p, "highlightHue"), pct(p, "highlightSat"), param_value(p, "shadowHue"),
                    pct(p, "shadowSat"), pct(p, "balance"));
  } else if (id == "filter.color-accent") {
    color_accent_rows(image, param_value(p, "keepHue"), param_value(p, "range"), pct(p, "desaturate"), pct(p, "boost"));
  } else if (id == "filter.cast-remover") {
    const std::vector<double> sums = cached_plane_sums(context.tile_cache, image.pixels);
    // Written as a negated comparison so that a NaN count is caught along with 0.
    if (!(sums[3] > 0.0)) {
      // Nothing to measure: the picture stays, only limited to 0..1 like every other result.
      clamp_unit_parallel(image.pixels);
      return image;
    }
    cast_remover_rows(image,
                      cast_remover_gains(sums[0], sums[1], sums[2], sums[3], pct(p, "strength"), pct(p, "keepWarmth")));
  } else if (id == "filter.cross-process") {
    cross_process_rows(image, param_value(p, "variant"), pct(p, "strength"));
  } else {
    // The array order, shadows, midtones, highlights, must match the weights in
    // color_grading_rows. This last case also takes any id not named above.
    const Zone zones[3] = {grading_zone(p, "shadowHue", "shadowSat", "shadowLum"),
                           grading_zone(p, "midHue", "midSat", "midLum"),
                           grading_zone(p, "highlightHue", "highlightSat", "highlightLum")};
    // The constant 0.08 keeps a soft transition even at blending 0; full blending widens it to
    // 0.35.
    color_grading_rows(image, zones, 0.08 + 0.27 * pct(p, "blending"), 0.2 * pct(p, "balance"));
  }
  return image;
}

}  // namespace lq::core

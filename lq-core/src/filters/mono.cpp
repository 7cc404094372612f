// Black-and-white and film filters: monochrome through a coloured lens with a toner (bw and
// sepia share one kernel and differ only in their defaults), duotone, and the old photo.
#include <cmath>

#include "../filter_branches.h"
#include "lq/core/filters/colour.h"

namespace lq::core {
namespace {

// Reduces pixels to a single tone or fades their colours, then tints them through split_tone.
// mono_branch picks the kernel by id; ids other than duotone and old photo use the toner kernel.
// The two grey kernels build a weighted grey, shape it with mono_contrast and colour it. The old
// photo keeps its colours and depends on order: the basic adjustments run first and only their
// successful result is toned.
double pct(const ParamMap& p, std::string_view key) { return param_value(p, key) / 100.0; }

// The added term is zero at 0, 0.5 and 1, so black, mid grey and white stay put while the tones
// between them move. With contrast 1, 0.75 becomes about 0.834.
double mono_contrast(double y, double contrast) {
  return clamp01(y + 4.0 * (0.45 * contrast) * (y - 0.5) * y * (1.0 - y));
}

struct MonoToner {
  double filter_hue, filter_strength, brightness, contrast, toner_hue, toner_strength;
};

void mono_toner_rows(RgbaImage& image, const MonoToner& m) {
  const Rgb lens = hue_color(m.filter_hue);
  const double mean = (lens.r + lens.g + lens.b) / 3.0;
  const double k = 0.9 * m.filter_strength;
  // Each weight shifts by how far the lens channel lies from the lens mean, and stops at zero. A
  // lens of (1, 0, 0) at full strength gives 0.9, 0.29 and 0.
  const double wr = std::max(0.0, 0.3 + k * (lens.r - mean));
  const double wg = std::max(0.0, 0.59 + k * (lens.g - mean));
  const double wb = std::max(0.0, 0.11 + k * (lens.b - mean));
  const double s = wr + wg + wb;
  const double gain = std::exp2(0.8 * m.brightness);
  for_each_row(image, [&](std::size_t, std::span<float> px) {
    gamma_row(px, [&](std::size_t, double r, double g, double b) {
      // Dividing by the weight sum keeps a neutral grey at its own level whatever the lens.
      double y = (wr * r + wg * g + wb * b) / s;
      y = clamp01(y * gain);
      y = mono_contrast(y, m.contrast);
      if (m.toner_strength == 0.0) return Rgb{y, y, y};
      // Both ends get the same hue, with the second one at 70% strength.
      return split_tone({y, y, y}, m.toner_hue, m.toner_strength, m.toner_hue, 0.7 * m.toner_strength, 0.0);
    });
  });
}

void duotone_rows(RgbaImage& image, double shadow_hue, double highlight_hue, double strength, double contrast) {
  for_each_row(image, [&](std::size_t, std::span<float> px) {
    gamma_row(px, [&](std::size_t, double r, double g, double b) {
      // The weights sum to 1, so white stays white, while blue hardly counts and turns dark.
      double y = clamp01(0.39 * r + 0.59 * g + 0.02 * b);
      y = mono_contrast(y, contrast);
      // The highlight pair comes before the shadow pair; swapping them would exchange the two
      // tints.
      return split_tone({y, y, y}, highlight_hue, strength, shadow_hue, strength, 0.0);
    });
  });
}

void old_photo_rows(RgbaImage& image, double age, double tone_hue) {
  for_each_row(image, [&](std::size_t, std::span<float> px) {
    gamma_row(px, [&](std::size_t, double r, double g, double b) {
      return split_tone({r, g, b}, tone_hue, 0.9 * age, tone_hue + 10.0, 0.7 * age, 0.0);
    });
  });
}

}  // namespace

FilterResult mono_branch(std::string_view id, RgbaImage image, const ParamMap& p, const RenderContext& context,
                         const FilterFrame&) {
  if (id == "filter.duotone") {
    duotone_rows(image, param_value(p, "shadowHue"), param_value(p, "highlightHue"), pct(p, "strength"),
                 pct(p, "contrast"));
    return image;
  }
  if (id == "filter.old-photo") {
    const double age = param_value(p, "age");
    // These values stay on the percent scale: age 50 gives saturation -35 and fade 22.5. Only
    // old_photo_rows takes age as a fraction.
    const BasicPair pairs[] = {{"saturation", -0.7 * age},
                               {"contrast", -0.3 * age},
                               {"fade", 0.45 * age},
                               {"whites", -0.2 * age},
                               {"curveShadows", 0.3 * age},
                               {"vignette", -0.5 * age},
                               {"grain", param_value(p, "grain")}};
    auto based = apply_basic_mapped(std::move(image), pairs, context);
    // A failed result is passed on as it is; toning it would dereference an empty value.
    if (!based) return based;
    old_photo_rows(*based, age / 100.0, param_value(p, "toneHue"));
    return based;
  }
  // bw and sepia
  mono_toner_rows(image, {param_value(p, "filterHue"), pct(p, "filterStrength"), pct(p, "brightness"),
                          pct(p, "contrast"), param_value(p, "tonerHue"), pct(p, "tonerStrength")});
  return image;
}

}  // namespace lq::core

// The filters without a kernel of their own: each maps its resolved parameters onto a few
// core.basic values and renders core.basic with them.
#include <cmath>

#include "filter_branches.h"
#include "lq/core/basic.h"

namespace lq::core {
namespace {

using Pairs = std::vector<BasicPair>;

double v(const ParamMap& p, std::string_view key) { return param_value(p, key); }

// Ties an effect id to the function that builds its pairs. The member is a plain function pointer,
// so the lambdas in the table can't capture anything and must take all they need from the
// parameter map.
struct Mapping {
  std::string_view id;
  Pairs (*pairs)(const ParamMap&);
};

// Pairs in the order each filter builds them.
const Mapping kMappings[] = {
    {"filter.exposure",
     [](const ParamMap& p) -> Pairs {
       // The names match on both sides and the values go through unscaled; clamping is left to
       // apply_basic_mapped.
       return {{"exposure", v(p, "exposure")}, {"contrast", v(p, "contrast")}, {"highlights", v(p, "highlights")},
               {"shadows", v(p, "shadows")},   {"whites", v(p, "whites")},     {"blacks", v(p, "blacks")}};
     }},
    {"filter.white-balance",
     [](const ParamMap& p) -> Pairs {
       return {{"temperature", v(p, "temperature")}, {"tint", v(p, "tint")}};
     }},
    {"filter.vibrance",
     [](const ParamMap& p) -> Pairs {
       return {{"vibrance", v(p, "vibrance")}, {"saturation", v(p, "saturation")}};
     }},
    {"filter.tone-curve",
     [](const ParamMap& p) -> Pairs {
       return {{"curveHighlights", v(p, "curveHighlights")},
               {"curveLights", v(p, "curveLights")},
               {"curveDarks", v(p, "curveDarks")},
               {"curveShadows", v(p, "curveShadows")}};
     }},
    {"filter.dehaze",
     [](const ParamMap& p) -> Pairs {
       // The only value here is renamed: the filter's amount becomes dehaze.
       return {{"dehaze", v(p, "amount")}};
     }},
    {"filter.sunlight",
     [](const ParamMap& p) -> Pairs {
       const double strength = v(p, "strength");
       // Exposure is on a much smaller scale than the other values, hence the division by 100:
       // strength 50 and brightness 50 give temperature 15, glow 15, exposure 0.3, highlights -10
       // and vibrance 10.
       return {{"temperature", 0.3 * strength},
               {"glow", 0.3 * strength},
               {"exposure", v(p, "brightness") / 100.0 * 0.6},
               {"highlights", -0.2 * strength},
               {"vibrance", 0.2 * strength}};
     }},
    {"filter.reflector",
     [](const ParamMap& p) -> Pairs {
       const double strength = v(p, "strength"), warmth = v(p, "warmth");
       // Strength drives the light and warmth drives the colour. At strength 100 and warmth 0 the
       // shadows rise by 55 and the temperature stays at 0.
       return {{"shadows", 0.55 * strength},
               {"fade", 0.1 * strength},
               {"temperature", 0.25 * warmth},
               {"lum_orange", 0.15 * strength},
               {"sat_orange", 0.12 * warmth}};
     }},
    {"filter.vignette",
     [](const ParamMap& p) -> Pairs {
       return {{"vignette", v(p, "amount")},
               {"vignetteMidpoint", v(p, "midpoint")},
               {"vignetteRoundness", v(p, "roundness")},
               {"vignetteFeather", v(p, "feather")},
               {"vignetteHighlights", v(p, "highlights")}};
     }},
    {"filter.midnight",
     [](const ParamMap& p) -> Pairs {
       const double strength = v(p, "strength");
       // Strength 100 gives temperature -50, exposure -0.6, saturation -40, contrast 30 and
       // vignette -40. Glow has its own parameter and stays even at strength 0.
       return {{"temperature", -0.5 * strength}, {"exposure", -strength / 100.0 * 0.6},
               {"saturation", -0.4 * strength},  {"contrast", 0.3 * strength},
               {"glow", v(p, "glow")},           {"vignette", -0.4 * strength}};
     }},
    {"filter.brilliance",
     [](const ParamMap& p) -> Pairs {
       // Warmth 50 becomes temperature 30 and brightness 50 becomes exposure 0.4.
       return {{"vibrance", v(p, "vibrance")},
               {"temperature", 0.6 * v(p, "warmth")},
               {"exposure", v(p, "brightness") / 100.0 * 0.8}};
     }},
    {"filter.polarizer",
     [](const ParamMap& p) -> Pairs {
       const double strength = v(p, "strength");
       // Blue and aqua become more saturated and darker together, blue by more: strength 100 sends
       // 50 and -45 to blue but 35 and -25 to aqua.
       return {{"sat_blue", 0.5 * strength},   {"lum_blue", -0.45 * strength}, {"sat_aqua", 0.35 * strength},
               {"lum_aqua", -0.25 * strength}, {"dehaze", 0.15 * strength},    {"highlights", -0.2 * strength}};
     }},
    {"filter.foliage",
     [](const ParamMap& p) -> Pairs {
       const double strength = v(p, "strength"), yellows = v(p, "yellows");
       // The two parameters are independent: strength touches only green and yellows touches only
       // yellow.
       return {{"sat_green", 0.6 * strength},
               {"lum_green", -0.12 * strength},
               {"hue_green", -0.1 * strength},
               {"sat_yellow", 0.35 * yellows},
               {"hue_yellow", -0.1 * yellows}};
     }},
    {"filter.skylight",
     [](const ParamMap& p) -> Pairs {
       const double strength = v(p, "strength");
       return {{"temperature", 0.35 * strength}, {"tint", 0.08 * strength}, {"sat_orange", 0.15 * strength}};
     }},
    {"filter.hdr",
     [](const ParamMap& p) -> Pairs {
       const double strength = v(p, "strength"), detail = v(p, "detail");
       // Highlights go down and shadows up to narrow the range, while whites and blacks move apart
       // to hold the ends. Clarity and texture follow detail alone, so they work at strength 0
       // too.
       return {{"highlights", -strength},  {"shadows", 0.9 * strength},  {"clarity", 0.6 * detail},
               {"texture", 0.3 * detail},  {"vibrance", 0.2 * strength}, {"whites", 0.2 * strength},
               {"blacks", -0.2 * strength}};
     }},
    {"filter.dark-contrasts",
     [](const ParamMap& p) -> Pairs {
       const double strength = v(p, "strength");
       // Contrast and saturation each blend half of their own parameter with half of the strength.
       // With strength 60 and both parameters at 40, contrast becomes 20 + 30 = 50 and saturation
       // 20 - 30 = -10.
       return {{"contrast", 0.5 * v(p, "contrast") + 0.5 * strength},
               {"highlights", -0.6 * strength},
               {"clarity", 0.5 * strength},
               {"saturation", 0.5 * v(p, "saturation") - 0.5 * strength},
               {"blacks", -0.2 * strength},
               {"exposure", v(p, "brightness") / 100.0 * 0.6}};
     }},
    {"filter.glow",
     [](const ParamMap& p) -> Pairs {
       const double glow = v(p, "glow");
       // Contrast rises with glow, by 15 at glow 100, and softness turns into negative clarity.
       return {{"glow", glow},
               {"clarity", -0.6 * v(p, "softness")},
               {"saturation", v(p, "saturation")},
               {"contrast", 0.15 * glow}};
     }},
    {"filter.haze",
     [](const ParamMap& p) -> Pairs {
       const double density = v(p, "density");
       // A negative dehaze adds haze: density 100 gives -80, with saturation -30 and exposure 0.2.
       return {{"dehaze", -0.8 * density},
               {"temperature", 0.4 * v(p, "coolness")},
               {"saturation", -0.3 * density},
               {"exposure", density / 100.0 * 0.2}};
     }},
    {"filter.grain",
     [](const ParamMap& p) -> Pairs {
       return {{"grain", v(p, "amount")}, {"grainSize", v(p, "size")}};
     }},
    {"filter.matte",
     [](const ParamMap& p) -> Pairs {
       const double fade = v(p, "fade");
       // One parameter lifts the shadows through both fade and curveShadows, and takes contrast
       // and saturation down with them. Fade 100 gives 60, 60, -25 and -25.
       return {{"fade", 0.6 * fade},
               {"curveShadows", 0.6 * fade},
               {"contrast", -0.25 * fade},
               {"saturation", -0.25 * fade},
               {"temperature", 0.5 * v(p, "warmth")}};
     }},
    {"filter.bleach",
     [](const ParamMap& p) -> Pairs {
       const double strength = v(p, "strength");
       // Contrast follows its own parameter, so it remains when strength is 0.
       return {{"saturation", -0.8 * strength},
               {"contrast", 0.7 * v(p, "contrast")},
               {"clarity", 0.35 * strength},
               {"highlights", -0.2 * strength}};
     }},
    {"filter.pastel",
     [](const ParamMap& p) -> Pairs {
       const double strength = v(p, "strength");
       // Saturation falls while vibrance rises by slightly less: strength 100 gives -30 and 25.
       return {{"exposure", strength / 100.0 * 0.4}, {"contrast", -0.4 * strength}, {"fade", 0.5 * strength},
               {"saturation", -0.3 * strength},      {"vibrance", 0.25 * strength}, {"curveShadows", 0.3 * strength}};
     }},
    {"filter.infrared",
     [](const ParamMap& p) -> Pairs {
       const double strength = v(p, "strength");
       // Saturation and contrast are constants, so the picture is colourless even at strength 0.
       // Green is capped at 100, which it reaches at a strength of about 83; the other colours
       // scale without a cap.
       return {{"saturation", -100.0},
               {"lum_green", std::min(1.2 * strength, 100.0)},
               {"lum_yellow", 0.85 * strength},
               {"lum_blue", -0.85 * strength},
               {"lum_aqua", -0.55 * strength},
               {"glow", v(p, "glow")},
               {"contrast", 20.0}};
     }},
};

}  // namespace

// Scans the table in order and returns the pairs of the first matching id. An unknown id gives an
// empty list, which apply_basic_mapped turns into a render with default values.
std::vector<BasicPair> basic_mapped_pairs(std::string_view effect_id, const ParamMap& resolved) {
  for (const Mapping& m : kMappings)
    if (m.id == effect_id) return m.pairs(resolved);
  return {};
}

// Walks the parameter definitions, not the pairs, so core.basic receives a value for each
// parameter it defines. A pair whose key matches no definition is ignored without an error.
FilterResult apply_basic_mapped(RgbaImage image, std::span<const BasicPair> pairs, const RenderContext& context) {
  const std::vector<ParamDef> defs = basic_parameter_defs();
  BasicParams params;
  params.reserve(defs.size());
  for (const ParamDef& d : defs) {
    double x = d.def;
    for (const auto& [key, value] : pairs) {
      if (key != d.name) continue;
      // The first pair with the name decides, because the loop breaks either way. A NaN or
      // infinite value leaves the default in place, and a later duplicate is not tried.
      if (std::isfinite(value)) x = value;
      break;
    }
    // The default passes through the same clamp as a mapped value, so the stored number lies
    // within the definition's range.
    if (x < d.min) x = d.min;
    if (x > d.max) x = d.max;
    insert_param(params, d.name, x);
  }
  return apply_basic_in_place(std::move(image), params, context);
}

FilterResult basic_mapped_branch(std::string_view effect_id, RgbaImage image, const ParamMap& params,
                                 const RenderContext& context, const FilterFrame&) {
  // The params must already be resolved, since the mappings read them directly.
  const std::vector<BasicPair> pairs = basic_mapped_pairs(effect_id, params);
  return apply_basic_mapped(std::move(image), pairs, context);
}

}  // namespace lq::core

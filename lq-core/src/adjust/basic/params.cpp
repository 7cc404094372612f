/*
 * Holds the range and default of each basic parameter, resolves raw values against them and
 * decides whether a set of values amounts to no adjustment. The table is the fixed named rows
 * followed by generated rows for the colour mixer. Both the resolver and the identity test build
 * it through the same function, so a row added there reaches both.
 */
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "lq/core/basic.h"

namespace lq::core {

namespace {

// Name, lowest value, highest value, default. The ranges of the three curve splits overlap, so the
// table alone does not keep them in order; curve_params does that.
constexpr ParamDef kNamedRows[31] = {
    {"exposure", -5, 5, 0},
    {"contrast", -100, 100, 0},
    {"highlights", -100, 100, 0},
    {"shadows", -100, 100, 0},
    {"whites", -100, 100, 0},
    {"blacks", -100, 100, 0},
    {"fade", 0, 100, 0},
    {"temperature", -100, 100, 0},
    {"tint", -100, 100, 0},
    {"wbTemperature", -150, 100, 0},
    {"wbTint", -100, 100, 0},
    {"vibrance", -100, 100, 0},
    {"saturation", -100, 100, 0},
    {"texture", -100, 100, 0},
    {"clarity", -100, 100, 0},
    {"dehaze", -100, 100, 0},
    {"vignette", -100, 100, 0},
    {"vignetteMidpoint", 0, 100, 50},
    {"vignetteRoundness", -100, 100, 0},
    {"vignetteFeather", 0, 100, 50},
    {"vignetteHighlights", 0, 100, 0},
    {"grain", 0, 100, 0},
    {"grainSize", 0, 100, 25},
    {"glow", 0, 100, 0},
    {"curveHighlights", -100, 100, 0},
    {"curveLights", -100, 100, 0},
    {"curveDarks", -100, 100, 0},
    {"curveShadows", -100, 100, 0},
    {"curveSplit1", 5, 45, 25},
    {"curveSplit2", 30, 70, 50},
    {"curveSplit3", 55, 95, 75},
};

constexpr std::array<std::string_view, 3> kMixerPrefixes = {"hue", "sat", "lum"};

// The 24 mixer keys, colour by colour, formed once and kept for the process.
const std::array<std::string, 24>& mixer_keys() {
  static const std::array<std::string, 24> keys = [] {
    std::array<std::string, 24> out;
    std::size_t i = 0;
    // Keys run prefix by prefix within a colour. The array has room for exactly eight colours
    // times three prefixes, so a further colour or prefix needs a larger array.
    for (std::string_view colour : MIXER_COLORS)
      for (std::string_view prefix : kMixerPrefixes) out[i++] = fmt::format("{}_{}", prefix, colour);
    return out;
  }();
  return keys;
}

// Rows that do not count for identity: non-zero defaults and shape controls of inactive effects.
constexpr std::array<std::string_view, 8> kIdentityIgnored = {"curveSplit1",        "curveSplit2",
                                                              "curveSplit3",        "vignetteMidpoint",
                                                              "vignetteRoundness",  "vignetteFeather",
                                                              "vignetteHighlights", "grainSize"};

}  // namespace

std::vector<ParamDef> basic_parameter_defs() {
  std::vector<ParamDef> defs(std::begin(kNamedRows), std::end(kNamedRows));
  defs.reserve(55);
  // The 31 named rows and 24 mixer rows make the 55 reserved.
  for (const std::string& key : mixer_keys()) defs.push_back({key, -100, 100, 0});
  return defs;
}

BasicParams resolve_basic_parameters(const ParamMap& raw) { return resolve_parameters(basic_parameter_defs(), raw); }

bool is_identity_basic(const BasicParams& params) {
  for (const ParamDef& row : basic_parameter_defs()) {
    if (std::find(kIdentityIgnored.begin(), kIdentityIgnored.end(), row.name) != kIdentityIgnored.end()) continue;
    // A missing key reads as 0, which matches the default of every row not skipped above. A new
    // row with a non-zero default must join kIdentityIgnored, or its absence would count as an
    // adjustment.
    const double v = param_or(params, row.name, 0.0);
    if (!(v == row.def)) return false;  // NaN differs from everything
  }
  return true;
}

}  // namespace lq::core

// The legs guide: the leg segment in effect and the warp's vertical remapping.
#include "lq/core/portrait/legs_guide.h"

#include <cmath>

#include "lq/core/json.h"
#include "lq/core/portrait/shape_params.h"
#include "lq/core/portrait/warp_build.h"

namespace lq::core {

// Finds the vertical stretch treated as legs and how the warp moves heights, then writes both as
// JSON. compute_legs_guide needs an active body-shape step, maps and a person extent, and returns
// nothing if one is absent. A custom segment wins over the default lower half of the person.
std::optional<LegsGuide> compute_legs_guide(std::span<const StepDto> steps, const AiMaps* maps, std::uint64_t width,
                                            std::uint64_t height) {
  std::optional<std::pair<double, double>> segment;
  if (const auto body = body_shape_params(steps)) {
    segment = body->leg_segment;
  } else {
    // body_shape_params is also empty when an active step moves nothing; such a step still gets a
    // guide, with its custom segment if valid.
    bool any = false;
    for (const StepDto& s : steps) any = any || (is_active(s) && s.effect_id == "filter.body-shape");
    if (!any) return std::nullopt;
    segment = custom_legs_guide(steps);
  }
  if (!maps) return std::nullopt;
  const auto extent = person_extent(*maps);
  if (!extent) return std::nullopt;
  LegsGuide guide;
  if (segment) {
    guide.start = segment->first;
    guide.end = segment->second;
    guide.custom = true;
  } else {
    // A person from 0.2 to 0.9 gets a segment starting at 0.55.
    guide.start = extent->top + (extent->bottom - extent->top) * 0.5;
    guide.end = extent->bottom;
  }
  const auto warp = build_warp(steps, maps, width, height);
  if (warp && warp->leg_knots) {
    // Pairs hold destination first, then source.
    for (const LegKnot& k : *warp->leg_knots) guide.knots.emplace_back(k.destination_y, k.source_y);
  } else {
    guide.knots = {{0.0, 0.0}, {1.0, 1.0}};
  }
  return guide;
}

std::string legs_guide_json(const LegsGuide& guide) {
  // JSON has no NaN or infinity, hence null.
  const auto number = [](double v) { return std::isfinite(v) ? shortest_double(v) : std::string("null"); };
  std::string out = "{\"start\":" + number(guide.start) + ",\"end\":" + number(guide.end) +
                    ",\"custom\":" + (guide.custom ? "true" : "false") + ",\"knots\":[";
  for (std::size_t i = 0; i < guide.knots.size(); ++i) {
    if (i > 0) out += ',';
    out += '[' + number(guide.knots[i].first) + ',' + number(guide.knots[i].second) + ']';
  }
  return out + "]}";
}

}  // namespace lq::core

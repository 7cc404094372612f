#pragma once
// Where the leg stretch of the body-shape effect starts and ends, and how the warp remaps the
// picture's height, for the page's leg guides.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "lq/core/aimaps.h"
#include "lq/core/steps.h"

namespace lq::core {

struct LegsGuide {
  std::vector<std::pair<double, double>> knots;  // (destination, source) heights
  double start = 0.0;
  double end = 0.0;
  bool custom = false;  // start and end are the user's own segment
};

// The legs guide of the edit over a width x height photo; none when there is nothing to draw.
std::optional<LegsGuide> compute_legs_guide(std::span<const StepDto> steps, const AiMaps* maps, std::uint64_t width,
                                            std::uint64_t height);
// {"start", "end", "custom", "knots": [[destination, source], ...]}
std::string legs_guide_json(const LegsGuide& guide);

}  // namespace lq::core

#pragma once
// The depth stage of the AI maps: nearness and sky from the depth model's relative inverse depth.
#include <span>

#include "lq/core/aimaps.h"
#include "lq/core/image.h"

namespace lq::core {

// About the 1st and 99.5th percentiles of the finite values of a depth output (hi at least 1e-6).
struct DepthLevels {
  double lo = 0.0;
  double hi = 0.000001;
};
DepthLevels depth_levels(std::span<const float> values);

// Replaces the maps' depth and sky planes (and resets their subject depth) from the model output.
void add_depth_maps(AiMaps& maps, const Plane& output);

}  // namespace lq::core

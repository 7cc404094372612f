#pragma once
// Building the AI maps of a photo: the working size, the luma and focus planes, and the
// refinement that brings every model output to the maps' size along the photo's own edges.
#include <cstddef>
#include <span>
#include <vector>

#include "lq/core/aimaps.h"
#include "lq/core/image.h"
#include "lq/core/portrait/raster.h"

namespace lq::core {

struct MapsSize {
  std::size_t width = 1;
  std::size_t height = 1;
  bool operator==(const MapsSize&) const = default;
};

// The maps' grid of a w x h photo: long side at most 1280, both sides at least 1.
MapsSize ai_maps_size(std::size_t w, std::size_t h);
// Fresh maps of a photo: luma and focus at the working size, every stage still to run.
AiMaps new_ai_maps(const RgbaImage& photo);
// A model output of pw x ph values resampled to the maps' size, guided by their luma and
// limited to 0..1 (non-finite values become 0).
// A stage refining several planes passes one scratch to all of them.
Floats refine_ai_plane(const AiMaps& maps, std::span<const float> values, std::size_t pw, std::size_t ph, double eps,
                       GuidedScratch* scratch = nullptr);
// The same into `out` (the maps' width x height values).
void refine_ai_plane_into(const AiMaps& maps, std::span<const float> values, std::size_t pw, std::size_t ph, double eps,
                          GuidedScratch& scratch, std::span<float> out);

}  // namespace lq::core

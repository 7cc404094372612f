#pragma once
// Building the reshaping warp of an edit from its body and face controls, placed on the person
// and the face that the photo's AI maps found.
#include <cstdint>
#include <optional>
#include <span>

#include "lq/core/aimaps.h"
#include "lq/core/steps.h"
#include "lq/core/portrait/warp.h"

namespace lq::core {

// The extent of the person in fractions of the AI maps.
struct PersonExtent {
  double left = 0.0;
  double top = 0.0;
  double right = 0.0;
  double bottom = 0.0;
  double centre_x = 0.0;
  double half_width = 0.0;  // half the median row width
};

// The person's extent; none without a person plane or with seven or fewer rows of person pixels.
std::optional<PersonExtent> person_extent(const AiMaps& maps);
// The warp of the edit over a width x height photo; none when nothing would move.
std::optional<WarpModel> build_warp(std::span<const StepDto> steps, const AiMaps* maps, std::uint64_t width,
                                    std::uint64_t height);

}  // namespace lq::core

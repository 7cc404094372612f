#pragma once
// The renders' reshaping warp: built by the engine from the steps and the AI maps, applied to
// the preview source whole and to full-size tiles one region at a time.
#include <cstddef>
#include <functional>
#include <memory>
#include <span>

#include "lq/core/image.h"
#include "lq/core/steps.h"

namespace lq::core {
struct AiMaps;
struct WarpModel;
}  // namespace lq::core

namespace lq::app {

// The body and face reshaping of the steps over a width x height photo, or none.
std::shared_ptr<const lq::core::WarpModel> build_warp(std::span<const lq::core::StepDto> steps,
                                                      const lq::core::AiMaps* maps, std::size_t width,
                                                      std::size_t height);
// A warped copy of a whole picture.
lq::core::RgbaImage warp_image(const lq::core::WarpModel& warp, const lq::core::RgbaImage& image);
// A rectangle of the warped full_width x full_height picture; `read` gives any rectangle of the
// unwarped one.
lq::core::RgbaImage warp_region(const lq::core::WarpModel& warp, const lq::core::PixelRect& rect,
                                std::size_t full_width, std::size_t full_height,
                                const std::function<lq::core::RgbaImage(const lq::core::PixelRect&)>& read);

}  // namespace lq::app

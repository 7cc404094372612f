// The renders' reshaping warp: built by the engine from the steps and the AI maps, applied to
// the preview source whole and to full-size tiles one region at a time.
#include "lq/app/render/engine_warp.h"
#include "lq/core/portrait/warp_apply.h"
#include "lq/core/portrait/warp_build.h"

namespace lq::app {

std::shared_ptr<const lq::core::WarpModel> build_warp(std::span<const lq::core::StepDto> steps,
                                                      const lq::core::AiMaps* maps, std::size_t width,
                                                      std::size_t height) {
  auto warp = lq::core::build_warp(steps, maps, width, height);
  if (!warp) return nullptr;
  return std::make_shared<const lq::core::WarpModel>(std::move(*warp));
}

lq::core::RgbaImage warp_image(const lq::core::WarpModel& warp, const lq::core::RgbaImage& image) {
  return lq::core::warp_image(warp, image);
}

lq::core::RgbaImage warp_region(const lq::core::WarpModel& warp, const lq::core::PixelRect& rect,
                                std::size_t full_width, std::size_t full_height,
                                const std::function<lq::core::RgbaImage(const lq::core::PixelRect&)>& read) {
  return lq::core::warp_region(warp, rect, full_width, full_height, read);
}

}  // namespace lq::app

// The AI service is not part of this build yet: no AI maps, warp or restore layers are made,
// and the renders take the processor path without them.
#include "lq/app/engine_access.h"

#include "lq/app/ai_tools.h"

namespace lq::app {

std::expected<std::shared_ptr<const lq::core::AiMaps>, std::string> ai_maps_for_steps(
    AiState*, std::span<const lq::core::StepDto>, const Document&, bool) {
  return nullptr;
}

std::shared_ptr<const lq::core::WarpModel> build_warp(std::span<const lq::core::StepDto>, const lq::core::AiMaps*,
                                                      std::size_t, std::size_t) {
  return nullptr;
}

lq::core::RgbaImage warp_image(const lq::core::WarpModel&, const lq::core::RgbaImage& image) { return image; }

lq::core::RgbaImage warp_region(const lq::core::WarpModel&, const lq::core::PixelRect& rect, std::size_t,
                                std::size_t,
                                const std::function<lq::core::RgbaImage(const lq::core::PixelRect&)>& read) {
  return read(rect);
}

bool restore_model_available(AiState*, RestoreKind) { return false; }

std::optional<AiSlotResult> ai_layer_result(const AiLayers&, RestoreKind) { return std::nullopt; }

bool ai_layer_has_area(const AiLayers&, RestoreKind) { return false; }

std::shared_ptr<const lq::core::Rgb16Image> unrestored_photo(const AiLayers&) { return nullptr; }

}  // namespace lq::app

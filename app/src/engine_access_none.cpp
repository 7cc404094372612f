// The GPU engine and the AI service are not part of this build yet: no engine is running, no
// AI maps, warp or restore layers are made, and the renders take the processor path without them.
#include "lq/app/engine_access.h"

#include <chrono>

#include "lq/app/ai_tools.h"
#include "lq/app/guards.h"
#include "lq/core/portrait/ai_maps.h"

namespace lq::app {

bool gpu_allowed(GpuState*) { return false; }

std::shared_ptr<lq::core::GpuEngine> current_gpu_engine(GpuState*) { return nullptr; }

bool gpu_engine_lost(GpuState*) { return true; }

void store_preview_figures(GpuState*, std::uint64_t, std::uint32_t, bool) {}

std::expected<std::shared_ptr<const lq::core::AiMaps>, std::string> ai_maps_for_steps(
    AiState*, std::span<const lq::core::StepDto>, const Document&, bool) {
  return nullptr;
}

// Without the AI models only the basic planes (luma and focus) can be made; the depth and
// people stages find nothing, so the stored basic maps are all there is to reuse.
std::expected<PhotoAnalysis, std::string> analyse_photo(AiState*, const Document& document, bool, bool, bool) {
  {
    auto slot = document.ai_maps.lock();
    if (!slot) return std::unexpected(std::string(kInternalStateError));
    if (*slot) return PhotoAnalysis{**slot, "", 0, true};
  }
  const auto start = std::chrono::steady_clock::now();
  auto maps = std::make_shared<const lq::core::AiMaps>(lq::core::new_ai_maps(*document.proxy));
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  auto slot = document.ai_maps.lock();
  if (!slot) return std::unexpected(std::string(kInternalStateError));
  *slot = maps;
  return PhotoAnalysis{std::move(maps), "", static_cast<std::uint64_t>(ms.count()), false};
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

std::string gpu_status_json(GpuState*) {
  return R"({"mode":"off","engine":"cpu","name":null,"kind":null,"backend":null,"note":null,"previewMs":null,)"
         R"("previewWidth":null,"previewOnGpu":false})";
}

bool restore_model_available(AiState*, RestoreKind) { return false; }

std::optional<AiSlotResult> ai_layer_result(const AiLayers&, RestoreKind) { return std::nullopt; }

bool ai_layer_has_area(const AiLayers&, RestoreKind) { return false; }

std::shared_ptr<const lq::core::Rgb16Image> unrestored_photo(const AiLayers&) { return nullptr; }

}  // namespace lq::app

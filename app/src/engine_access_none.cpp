// The GPU engine and the AI service are not part of this build yet: no engine is running, no
// AI maps or restore layers are made, and the renders take the processor path without them.
#include "lq/app/engine_access.h"

#include "lq/app/commands.h"
#include "lq/app/ai_tools.h"

namespace lq::app {

bool gpu_allowed(GpuState*) { return false; }

std::shared_ptr<lq::core::GpuEngine> current_gpu_engine(GpuState*) { return nullptr; }

bool gpu_engine_lost(GpuState*) { return true; }

void store_preview_figures(GpuState*, std::uint64_t, std::uint32_t, bool) {}

std::expected<std::shared_ptr<const lq::core::AiMaps>, std::string> ai_maps_for_steps(
    AiState*, std::span<const lq::core::StepDto>, const Document&, bool) {
  return nullptr;
}

std::string gpu_status_json(GpuState*) {
  return R"({"mode":"off","engine":"cpu","name":null,"kind":null,"backend":null,"note":null,"previewMs":null,)"
         R"("previewWidth":null,"previewOnGpu":false})";
}

bool restore_model_available(AiState*, RestoreKind) { return false; }

std::optional<AiSlotResult> ai_layer_result(const AiLayers&, RestoreKind) { return std::nullopt; }

bool ai_layer_has_area(const AiLayers&, RestoreKind) { return false; }

std::expected<bool, std::string> batch_open_task(AiState*, const Document&, bool) {
  return std::unexpected(not_available_text("The photo analysis"));
}

std::expected<lq::core::StepDto, std::string> auto_tone_step(AiState*, const Document&, bool) {
  return std::unexpected(not_available_text("Automatic tone"));
}

std::shared_ptr<const lq::core::Rgb16Image> unrestored_photo(const AiLayers&) { return nullptr; }

}  // namespace lq::app

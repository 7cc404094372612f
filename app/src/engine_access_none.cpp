// The AI service is not part of this build yet: no AI maps or restore layers are made, and the
// renders take the processor path without them.
#include "lq/app/engine_access.h"

#include "lq/app/ai_tools.h"
#include "lq/app/commands.h"

namespace lq::app {

std::expected<std::shared_ptr<const lq::core::AiMaps>, std::string> ai_maps_for_steps(
    AiState*, std::span<const lq::core::StepDto>, const Document&, bool) {
  return nullptr;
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

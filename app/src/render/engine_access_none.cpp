// The AI restore layers and the automatic tone step are not part of this build yet: no document
// has restore layers, and the automatic tone is not available.
#include "lq/app/render/engine_access.h"

#include "lq/app/ai/ai_tools.h"
#include "lq/app/dispatch/commands.h"
#include "lq/app/dispatch/guards.h"

namespace lq::app {

std::optional<AiSlotResult> ai_layer_result(const AiLayers&, RestoreKind) { return std::nullopt; }

bool ai_layer_has_area(const AiLayers&, RestoreKind) { return false; }

std::expected<lq::core::StepDto, std::string> auto_tone_step(AiState*, const Document&, bool) {
  return std::unexpected(not_available_text("Automatic tone"));
}

std::shared_ptr<const lq::core::Rgb16Image> unrestored_photo(const AiLayers&) { return nullptr; }

}  // namespace lq::app

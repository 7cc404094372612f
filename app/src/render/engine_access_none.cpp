// The AI service is not part of this build yet: no AI maps or restore layers are made, and the
// renders take the processor path without them.
#include "lq/app/render/engine_access.h"

#include <chrono>

#include "lq/app/ai/ai_tools.h"
#include "lq/app/dispatch/commands.h"
#include "lq/app/dispatch/guards.h"
#include "lq/core/portrait/ai_maps.h"

namespace lq::app {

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

bool restore_model_available(AiState*, RestoreKind) { return false; }

std::optional<AiSlotResult> ai_layer_result(const AiLayers&, RestoreKind) { return std::nullopt; }

bool ai_layer_has_area(const AiLayers&, RestoreKind) { return false; }

std::expected<lq::core::StepDto, std::string> auto_tone_step(AiState*, const Document&, bool) {
  return std::unexpected(not_available_text("Automatic tone"));
}

std::shared_ptr<const lq::core::Rgb16Image> unrestored_photo(const AiLayers&) { return nullptr; }

}  // namespace lq::app

#include "lq/app/core/state.h"

#include "lq/app/ai/ai_state.h"
#include "lq/app/gpu/gpu_state.h"
#include "lq/app/host/filter_plugin.h"

namespace lq::app {

std::shared_ptr<AppState> new_app_state() {
  auto state = std::make_shared<AppState>();
  state->gpu = std::make_shared<GpuState>();
  state->ai = std::make_shared<AiState>();
  state->resources = resource_folder();
  return state;
}

std::uint32_t take_document_key(AppState& state) { return state.next_document_key.fetch_add(1) + 1; }

std::optional<float> noise_estimate_for(AppState& state, std::uint32_t key) {
  auto lock = state.noise_estimate.lock();
  if (!lock || !lock->has_value() || (*lock)->document_key != key) return std::nullopt;
  return (*lock)->level;
}

void store_noise_estimate(AppState& state, std::uint32_t key, float level) {
  auto lock = state.noise_estimate.lock();
  if (!lock) return;
  *lock = NoiseEstimate{key, level};
}

}  // namespace lq::app

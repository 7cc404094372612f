/*
 * Hands out document keys and keeps a single noise estimate, valid only for the key it was stored
 * with; if its lock is not obtained, reads answer nothing and stores are skipped.
 */
#include "lq/app/core/state.h"

namespace lq::app {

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

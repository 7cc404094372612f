#pragma once
// What the renders take from the GPU state: whether the card may be used, the running engine
// and the figures of the last large preview.
#include <cstdint>
#include <memory>
#include <string>

#include "lq/app/gpu/gpu_state.h"
#include "lq/core/gpu.h"

namespace lq::app {

// Whether the settings and the environment let work go to the graphics card.
bool gpu_allowed(GpuState* gpu);
// The running GPU engine, or none.
std::shared_ptr<lq::core::GpuEngine> current_gpu_engine(GpuState* gpu);
// True once the engine handed out has failed and must not be used again.
bool gpu_engine_lost(GpuState* gpu);
// The figures of the last large preview (milliseconds, long side, whether the card took part).
void store_preview_figures(GpuState* gpu, std::uint64_t ms, std::uint32_t long_side, bool on_gpu);
// The status of the GPU state as its JSON record (mode, engine, card, note, preview figures).
std::string gpu_status_json(GpuState* gpu);

}  // namespace lq::app

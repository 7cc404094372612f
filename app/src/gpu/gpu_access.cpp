// What the renders take from the GPU state: whether the card may be used, the running engine
// and the figures of the last large preview.
#include "lq/app/gpu/gpu_access.h"
#include "lq/app/gpu/gpu_state.h"

namespace lq::app {

bool gpu_allowed(GpuState* gpu) {
  if (!gpu) return false;
  auto lock = gpu->fields.lock();
  return lock && lock->mode == GpuMode::Auto;
}

std::shared_ptr<lq::core::GpuEngine> current_gpu_engine(GpuState* gpu) {
  if (!gpu) return nullptr;
  auto lock = gpu->fields.lock();
  if (!lock || lock->mode == GpuMode::Off || !lock->engine || lock->engine->lost->load()) return nullptr;
  return lock->engine->engine;
}

bool gpu_engine_lost(GpuState* gpu) {
  if (!gpu) return true;
  auto lock = gpu->fields.lock();
  return !lock || !lock->engine || lock->engine->lost->load();
}

void store_preview_figures(GpuState* gpu, std::uint64_t ms, std::uint32_t long_side, bool on_gpu) {
  if (!gpu) return;
  gpu->preview_ms.store(std::max<std::uint64_t>(ms, 1), std::memory_order_relaxed);
  gpu->preview_width.store(long_side, std::memory_order_relaxed);
  gpu->preview_on_gpu.store(on_gpu, std::memory_order_relaxed);
}

std::string gpu_status_json(GpuState* gpu) {
  if (!gpu) return write_gpu_status(GpuStatus{});
  return write_gpu_status(gpu_status_snapshot(*gpu));
}

}  // namespace lq::app

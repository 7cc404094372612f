// The engine start of the application: the GPU engine on Vulkan, as the shell keeps it.
#include "lq/app/gpu/gpu_state.h"
#include "lq/gpu/context.h"

namespace lq::app {

std::expected<std::shared_ptr<RunningGpu>, std::string> start_gpu_engine() {
  auto context = lq::gpu::start_gpu_engine();
  if (!context) return std::unexpected(std::move(context.error()));
  auto running = std::make_shared<RunningGpu>();
  running->name = (*context)->adapter_name;
  running->kind = (*context)->kind;
  running->backend = (*context)->backend;
  running->lost = (*context)->lost;
  running->engine = std::move(*context);
  return running;
}

}  // namespace lq::app

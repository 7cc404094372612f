#pragma once
// The running GPU engine: the adapter it runs on, its device, the five compute pipelines, the
// flag that marks the card failed, the largest buffer it takes and the lock that admits one GPU
// job at a time. Started once per process by start_gpu_engine.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "lq/core/gpu.h"
#include "lq/core/guarded.h"
#include "lq/gpu/layer.h"

namespace lq::gpu {

// The lock guards no data: it only orders jobs (and remembers a job that unwound holding it).
struct JobSlot {};

class GpuContext final : public lq::core::GpuEngine {
 public:
  std::string adapter_name;  // what name() answers
  std::string kind;          // "dedicated", "built-in", "virtual", "software" or "other"
  std::string backend;       // "Vulkan", "Metal" or "Dx12"
  std::shared_ptr<Device> device;
  PipelinePtr light, tone, bright, colour, box_pass;
  std::shared_ptr<std::atomic<bool>> lost = std::make_shared<std::atomic<bool>>(false);
  std::uint64_t max_buffer_size = 0;
  lq::Guarded<JobSlot> lock;

  std::string name() const override { return adapter_name; }
  std::optional<lq::Floats> blur(std::span<const float> values, std::size_t width, std::size_t height,
                                 double radius) override;
  std::optional<lq::core::RgbaImage> basic(const lq::core::RgbaImage& image, const lq::core::ParamMap& params,
                                           const lq::core::PictureGeometry& geometry) override;
};

// Planes under this many values stay on the processor.
inline constexpr std::size_t kMinGpuBlurValues = 1048576;

// The SPIR-V of the five kernels.
struct ShaderSet {
  std::span<const std::uint32_t> light, tone, bright, colour, box_pass;
};
ShaderSet builtin_shaders();

// The two switches of the environment, read once at start.
struct GpuEnvironment {
  std::optional<std::string> lq_gpu;            // LQ_GPU
  std::optional<std::string> lq_gpu_allow_cpu;  // LQ_GPU_ALLOW_CPU
};
GpuEnvironment read_gpu_environment();

using InstanceFactory = std::function<std::unique_ptr<Instance>()>;

// The engine on the best adapter that starts, or a one-line reason why none is available.
std::expected<std::shared_ptr<GpuContext>, std::string> start_gpu_engine(const GpuEnvironment& environment,
                                                                         const InstanceFactory& make_instance,
                                                                         const ShaderSet& shaders);
// The same on Vulkan, with this process's environment and the built-in shaders.
std::expected<std::shared_ptr<GpuContext>, std::string> start_gpu_engine();

// (device rank, backend rank): discrete 0, integrated 1, virtual 2, other 3, processor 4;
// Direct3D 12 and Metal 0, Vulkan 1, any other backend 3.
std::pair<unsigned, unsigned> rank_adapter(const AdapterInfo& info);
std::string_view device_kind_label(DeviceType type);
std::string_view backend_label(Backend backend);
// The name with Unicode white space removed at both ends.
std::string trim_adapter_name(std::string_view name);

// The device's handlers: log one line and mark the engine failed.
void on_gpu_error(const GpuError& error, std::atomic<bool>& lost);
void on_gpu_device_lost(LostReason reason, const std::string& message, std::atomic<bool>& lost);

// Writes one line of the log to standard error (lq::core::write_log_line: escaped, one write).
void log_gpu_line(const std::string& line);

}  // namespace lq::gpu

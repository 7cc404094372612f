#pragma once
// The GPU compute layer the engine runs on: adapters, a device with error scopes and device
// callbacks, buffers, compute pipelines from SPIR-V, command encoders with compute passes,
// queued writes and mapped read-back. Two implementations: Vulkan (vulkan_layer.h) and a
// scriptable fake for the failure paths (fake_layer.h).
//
// Errors follow one model whatever the implementation: a failing call reports a `GpuError` to
// the innermost open error scope whose filter matches, or, outside any such scope, to the
// uncaptured-error handler; the call itself returns a usable (possibly inert) object.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lq::gpu {

enum class DeviceType { Discrete, Integrated, Virtual, Cpu, Other };
enum class Backend { Vulkan, Metal, Dx12, Other };

struct AdapterLimits {
  std::uint32_t max_storage_buffers_per_stage = 0;
  std::uint64_t max_buffer_size = 0;
  std::uint64_t max_storage_buffer_binding_size = 0;
};

struct AdapterInfo {
  std::string name;  // as the driver reports it
  DeviceType device_type = DeviceType::Other;
  Backend backend = Backend::Other;
  bool compute = false;  // can run compute shaders
  AdapterLimits limits;
};

enum class ErrorFilter { Validation, OutOfMemory };

struct GpuError {
  ErrorFilter kind = ErrorFilter::Validation;
  std::string message;
};

enum class LostReason { Unknown, Destroyed };
std::string_view lost_reason_name(LostReason reason);

using ErrorHandler = std::function<void(const GpuError&)>;
using LostHandler = std::function<void(LostReason, const std::string&)>;

// Buffer usages, combined with |.
namespace usage {
inline constexpr std::uint32_t Storage = 1;
inline constexpr std::uint32_t Uniform = 2;
inline constexpr std::uint32_t CopySrc = 4;
inline constexpr std::uint32_t CopyDst = 8;
inline constexpr std::uint32_t MapRead = 16;
}  // namespace usage

class Buffer {
 public:
  virtual ~Buffer() = default;
  virtual std::uint64_t size() const = 0;
};
class ShaderModule {
 public:
  virtual ~ShaderModule() = default;
};
class BindGroupLayout {
 public:
  virtual ~BindGroupLayout() = default;
};
class ComputePipeline {
 public:
  virtual ~ComputePipeline() = default;
  // Layout `group` of the pipeline's automatic layout (taken from its shader).
  virtual std::shared_ptr<BindGroupLayout> bind_group_layout(std::uint32_t group) = 0;
};
class BindGroup {
 public:
  virtual ~BindGroup() = default;
};

using BufferPtr = std::shared_ptr<Buffer>;
using ShaderModulePtr = std::shared_ptr<ShaderModule>;
using PipelinePtr = std::shared_ptr<ComputePipeline>;
using BindGroupLayoutPtr = std::shared_ptr<BindGroupLayout>;
using BindGroupPtr = std::shared_ptr<BindGroup>;

struct BindEntry {
  std::uint32_t binding = 0;
  BufferPtr buffer;  // bound whole, from offset 0
};

class ComputePass {
 public:
  virtual ~ComputePass() = default;
  virtual void set_pipeline(const PipelinePtr& pipeline) = 0;
  virtual void set_bind_group(std::uint32_t index, const BindGroupPtr& group) = 0;
  virtual void dispatch_workgroups(std::uint32_t x, std::uint32_t y, std::uint32_t z) = 0;
  virtual void end() = 0;
};

// Records passes and copies; the layer orders their reads and writes.
class CommandEncoder {
 public:
  virtual ~CommandEncoder() = default;
  virtual std::unique_ptr<ComputePass> begin_compute_pass() = 0;
  virtual void copy_buffer_to_buffer(const BufferPtr& source, std::uint64_t source_offset, const BufferPtr& target,
                                     std::uint64_t target_offset, std::uint64_t size) = 0;
};

using MapCallback = std::function<void(bool ok)>;

class Device {
 public:
  virtual ~Device() = default;
  virtual void push_error_scope(ErrorFilter filter) = 0;
  // Closes the innermost scope; waits for its result: the first error it caught, if any.
  virtual std::optional<GpuError> pop_error_scope() = 0;
  virtual void set_uncaptured_error_handler(ErrorHandler handler) = 0;
  virtual void set_device_lost_callback(LostHandler handler) = 0;

  virtual BufferPtr create_buffer(std::string_view label, std::uint64_t size, std::uint32_t usages) = 0;
  virtual ShaderModulePtr create_shader_module(std::string_view label, std::span<const std::uint32_t> spirv) = 0;
  virtual PipelinePtr create_compute_pipeline(std::string_view label, const ShaderModulePtr& module,
                                              std::string_view entry_point) = 0;
  virtual BindGroupPtr create_bind_group(const BindGroupLayoutPtr& layout, std::span<const BindEntry> entries) = 0;
  virtual std::unique_ptr<CommandEncoder> create_command_encoder() = 0;

  // The queue: a queued write takes effect before the next submission runs.
  virtual void write_buffer(const BufferPtr& buffer, std::uint64_t offset, std::span<const std::byte> bytes) = 0;
  virtual void submit(std::unique_ptr<CommandEncoder> encoder) = 0;

  // Asks for `buffer` (usage MapRead) to be mapped once the submitted work is done; the
  // callback runs during poll_wait.
  virtual void map_read_async(const BufferPtr& buffer, MapCallback done) = 0;
  // Waits for all submitted work; false when the wait failed (the device is then lost).
  virtual bool poll_wait() = 0;
  virtual std::span<const std::byte> mapped_range(const BufferPtr& buffer) = 0;
  virtual void unmap(const BufferPtr& buffer) = 0;
};

class Adapter {
 public:
  virtual ~Adapter() = default;
  virtual AdapterInfo info() const = 0;
  // A device with everything the adapter offers, or the layer's error text.
  virtual std::expected<std::shared_ptr<Device>, std::string> request_device(std::string_view label) = 0;
};

class Instance {
 public:
  virtual ~Instance() = default;
  // The adapters of the primary backends, in the layer's listing order.
  virtual std::vector<std::shared_ptr<Adapter>> adapters() = 0;
};

// The Vulkan instance, or none when no Vulkan loader or driver can be opened.
std::unique_ptr<Instance> create_vulkan_instance();

}  // namespace lq::gpu

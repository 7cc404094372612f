// The compute layer over Vulkan 1.1. One compute queue per device; every buffer is bound whole;
// bind-group layouts are read from the shader's SPIR-V; passes and copies are separated by
// global memory barriers; queued writes into memory the host cannot see go through staging
// copies that run at the start of the next submission.
#include <vulkan/vulkan.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "lq/gpu/error_scopes.h"
#include "lq/gpu/layer.h"
#include "lq/gpu/spirv_layout.h"

namespace lq::gpu {

namespace {

// Codes without a text of their own are shown by number, so the log still identifies them.
std::string result_text(VkResult r) {
  switch (r) {
    case VK_ERROR_OUT_OF_HOST_MEMORY: return "out of host memory";
    case VK_ERROR_OUT_OF_DEVICE_MEMORY: return "out of device memory";
    case VK_ERROR_INITIALIZATION_FAILED: return "initialisation failed";
    case VK_ERROR_DEVICE_LOST: return "device lost";
    case VK_ERROR_MEMORY_MAP_FAILED: return "memory map failed";
    case VK_ERROR_FEATURE_NOT_PRESENT: return "feature not present";
    case VK_ERROR_TOO_MANY_OBJECTS: return "too many objects";
    case VK_ERROR_INVALID_SHADER_NV: return "invalid shader";
    default: return fmt::format("error {}", static_cast<int>(r));
  }
}

bool is_oom(VkResult r) { return r == VK_ERROR_OUT_OF_HOST_MEMORY || r == VK_ERROR_OUT_OF_DEVICE_MEMORY; }

// Owns the VkInstance. The adapters and each DeviceCore share it, because Vulkan requires the
// instance to outlive the devices made from it.
struct InstanceCore {
  VkInstance instance = VK_NULL_HANDLE;
  ~InstanceCore() {
    if (instance) vkDestroyInstance(instance, nullptr);
  }
};

// One batch on the queue. Its command buffers and the objects in `keep` may be released only after
// the fence has signalled, which poll_wait sees to.
struct Submission {
  VkFence fence = VK_NULL_HANDLE;
  std::vector<VkCommandBuffer> commands;
  std::vector<std::shared_ptr<void>> keep;  // objects the commands use
};

struct VulkanBuffer;

// What every object of one device shares.
struct DeviceCore {
  // As a member it is released after the destructor's body has run, so the device is destroyed
  // before its instance.
  std::shared_ptr<InstanceCore> instance;
  VkPhysicalDevice physical = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  VkCommandPool pool = VK_NULL_HANDLE;
  VkPhysicalDeviceMemoryProperties memory{};
  VkPhysicalDeviceLimits limits{};
  std::uint64_t max_buffer_size = 0;

  // Lies outside the mutex. submit reports its failure after unlocking, so a handler that calls
  // back into the layer does not meet a held lock.
  ErrorScopes errors;
  std::mutex mutex;  // guards everything below and the pool and queue
  // Created on demand by write_buffer and zero_fill, in the recording state, and handed over by
  // the next submit. Null while nothing is queued.
  VkCommandBuffer pending_writes = VK_NULL_HANDLE;
  std::vector<std::shared_ptr<void>> pending_keep;
  std::vector<Submission> in_flight;
  std::vector<std::pair<std::shared_ptr<VulkanBuffer>, MapCallback>> pending_maps;

  ~DeviceCore() {
    // The device is null when its creation failed; there is then nothing to destroy.
    if (!device) return;
    // Fences and command buffers must not be destroyed while the device still uses them, so the
    // wait comes first. Destroying the pool frees its command buffers, and the device goes last.
    vkDeviceWaitIdle(device);
    for (auto& s : in_flight) vkDestroyFence(device, s.fence, nullptr);
    in_flight.clear();
    pending_keep.clear();
    pending_maps.clear();
    if (pool) vkDestroyCommandPool(device, pool, nullptr);
    vkDestroyDevice(device, nullptr);
  }

  void report(ErrorFilter kind, std::string message) { errors.report({kind, std::move(message)}); }
  void report_result(VkResult r, std::string_view what) {
    // A lost device goes through lose() and not through the scopes' report, so that the lost
    // handler hears of it.
    if (r == VK_ERROR_DEVICE_LOST) {
      mark_lost(fmt::format("{}: the Vulkan device was lost", what));
      return;
    }
    // Failures other than memory count as validation errors. That matters to the engine:
    // close_job_scopes gives up the card for a validation error but only the one job for lack of
    // memory.
    report(is_oom(r) ? ErrorFilter::OutOfMemory : ErrorFilter::Validation, fmt::format("{}: {}", what, result_text(r)));
  }
  void mark_lost(const std::string& message) { errors.lose(message); }

  // The first memory type allowed by `bits` that has all of `want`; -1 when none.
  int memory_type(std::uint32_t bits, VkMemoryPropertyFlags want) const {
    // With `want` equal to 0 the property test is true for each type, so the first type allowed by
    // `bits` is taken. create_buffer uses that as its last resort.
    for (std::uint32_t i = 0; i < memory.memoryTypeCount; ++i)
      if ((bits & (1u << i)) && (memory.memoryTypes[i].propertyFlags & want) == want) return static_cast<int>(i);
    return -1;
  }

  // Returns a command buffer that is already recording, or null on failure. The caller must hold
  // the mutex, since it also guards the pool.
  VkCommandBuffer new_command_buffer() {
    VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    ai.commandPool = pool;
    ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    ai.commandBufferCount = 1;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    if (vkAllocateCommandBuffers(device, &ai, &cb) != VK_SUCCESS) return VK_NULL_HANDLE;
    VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    // Each command buffer is submitted once and then freed, so it never needs to be reset.
    bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(cb, &bi);
    return cb;
  }
};

// Makes all earlier compute and transfer writes visible to later compute, transfer and host work.
void full_barrier(VkCommandBuffer cb) {
  VkMemoryBarrier b{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
  // Host writes are not listed: vkQueueSubmit itself makes them visible to the device when they
  // were made before the call.
  b.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_TRANSFER_WRITE_BIT;
  b.dstAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_TRANSFER_READ_BIT |
                    VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_HOST_READ_BIT | VK_ACCESS_UNIFORM_READ_BIT;
  // A global memory barrier covers all buffers at once, so the layer need not track which buffer
  // was written by which command.
  vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT,
                       VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT |
                           VK_PIPELINE_STAGE_HOST_BIT,
                       0, 1, &b, 0, nullptr, 0, nullptr);
}

// Owns the buffer, its memory and the mapping. A null `buffer` means that creation failed; such an
// object is still passed around, and the calls that receive it do nothing because the error has
// been raised.
struct VulkanBuffer final : Buffer {
  std::shared_ptr<DeviceCore> core;
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  std::uint64_t bytes = 0;
  std::uint32_t usages = 0;
  // True only for memory that is also coherent. The code never flushes or invalidates mapped
  // ranges, so visible memory alone would not do.
  bool host_visible = false;
  // Set from poll_wait until unmap; mapped_range reads through it.
  void* mapped = nullptr;

  std::uint64_t size() const override { return bytes; }
  bool valid() const { return buffer != VK_NULL_HANDLE; }
  ~VulkanBuffer() override {
    // The order is unmap, then buffer, then memory, so the memory is freed only when nothing is
    // bound to it any more. `core` keeps the device alive up to this point.
    if (mapped) vkUnmapMemory(core->device, memory);
    if (buffer) vkDestroyBuffer(core->device, buffer, nullptr);
    if (memory) vkFreeMemory(core->device, memory, nullptr);
  }
};

// A buffer of `size` bytes in memory with the wanted properties (in order of preference).
std::shared_ptr<VulkanBuffer> make_buffer(const std::shared_ptr<DeviceCore>& core, std::uint64_t size,
                                          VkBufferUsageFlags vk_usage,
                                          std::initializer_list<VkMemoryPropertyFlags> prefs, VkResult& result) {
  auto b = std::make_shared<VulkanBuffer>();
  b->core = core;
  b->bytes = size;
  VkBufferCreateInfo ci{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  ci.size = size;
  ci.usage = vk_usage;
  ci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  result = vkCreateBuffer(core->device, &ci, nullptr, &b->buffer);
  if (result != VK_SUCCESS) {
    // Set to null explicitly so that valid() and the destructor do not depend on what the failed
    // call left in the handle.
    b->buffer = VK_NULL_HANDLE;
    return b;
  }
  VkMemoryRequirements req;
  vkGetBufferMemoryRequirements(core->device, b->buffer, &req);
  // The preferences are tried in turn, each against the types this buffer may use. The first match
  // ends the search, and -1 is left when none fits.
  int type = -1;
  for (VkMemoryPropertyFlags want : prefs)
    if ((type = core->memory_type(req.memoryTypeBits, want)) >= 0) break;
  if (type < 0) {
    // No suitable type is reported like exhausted memory, so the caller files it under
    // OutOfMemory.
    result = VK_ERROR_OUT_OF_DEVICE_MEMORY;
  } else {
    VkMemoryAllocateInfo ai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    // The allocation uses the driver's figure, which can be larger than `size` because of
    // alignment. `bytes` keeps the size that was asked for.
    ai.allocationSize = req.size;
    ai.memoryTypeIndex = static_cast<std::uint32_t>(type);
    result = vkAllocateMemory(core->device, &ai, nullptr, &b->memory);
    if (result == VK_SUCCESS) result = vkBindBufferMemory(core->device, b->buffer, b->memory, 0);
  }
  if (result != VK_SUCCESS) {
    // Undone here at once, so a returned buffer is either complete or has both handles null.
    vkDestroyBuffer(core->device, b->buffer, nullptr);
    b->buffer = VK_NULL_HANDLE;
    if (b->memory) vkFreeMemory(core->device, b->memory, nullptr);
    b->memory = VK_NULL_HANDLE;
    return b;
  }
  const VkMemoryPropertyFlags host = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
  // Read from the type actually chosen, not from the preference. Device-local memory can be host
  // visible too, as on many built-in cards, and writes then skip the staging copy.
  b->host_visible = (core->memory.memoryTypes[type].propertyFlags & host) == host;
  return b;
}

// `module` is null when creation failed. `layout` is what the code itself declares, and
// create_compute_pipeline takes both entry points and bindings from it.
struct VulkanShader final : ShaderModule {
  std::shared_ptr<DeviceCore> core;
  VkShaderModule module = VK_NULL_HANDLE;
  SpirvLayout layout;
  ~VulkanShader() override {
    if (module) vkDestroyShaderModule(core->device, module, nullptr);
  }
};

// Borrows the set layout from a pipeline; `owner` keeps that pipeline alive, since destroying it
// would destroy the layout as well.
struct VulkanLayout final : BindGroupLayout {
  std::shared_ptr<DeviceCore> core;
  VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;  // owned by the pipeline
  std::vector<SpirvBinding> bindings;
  std::shared_ptr<void> owner;
};

// bind_group_layout needs shared_from_this, so a pipeline has to be created as a shared_ptr, as
// create_compute_pipeline does.
struct VulkanPipeline final : ComputePipeline, std::enable_shared_from_this<VulkanPipeline> {
  std::shared_ptr<DeviceCore> core;
  VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  VkPipeline pipeline = VK_NULL_HANDLE;
  std::vector<SpirvBinding> bindings;

  std::shared_ptr<BindGroupLayout> bind_group_layout(std::uint32_t group) override {
    auto l = std::make_shared<VulkanLayout>();
    l->core = core;
    // For another group index or a failed pipeline the layout stays empty, and create_bind_group
    // then returns an empty group without a further error.
    if (group == 0 && pipeline) {
      l->set_layout = set_layout;
      l->bindings = bindings;
      l->owner = shared_from_this();
    }
    return l;
  }
  ~VulkanPipeline() override {
    // The handles are destroyed in the reverse order of their creation. Null ones are passed over,
    // so a pipeline that failed halfway cleans up what it had got.
    if (pipeline) vkDestroyPipeline(core->device, pipeline, nullptr);
    if (layout) vkDestroyPipelineLayout(core->device, layout, nullptr);
    if (set_layout) vkDestroyDescriptorSetLayout(core->device, set_layout, nullptr);
  }
};

// Has a descriptor pool of its own with room for one set. Destroying the pool frees the set, which
// is why `set` is not released separately. A null `set` marks a failed group.
struct VulkanBindGroup final : BindGroup {
  std::shared_ptr<DeviceCore> core;
  VkDescriptorPool pool = VK_NULL_HANDLE;
  VkDescriptorSet set = VK_NULL_HANDLE;
  std::vector<std::shared_ptr<void>> keep;  // the layout's pipeline and the buffers
  ~VulkanBindGroup() override {
    if (pool) vkDestroyDescriptorPool(core->device, pool, nullptr);
  }
};

class VulkanEncoder;

// Records straight into the encoder's command buffer and has no commands of its own. It refers to
// the encoder, which must outlive it.
class VulkanPass final : public ComputePass {
 public:
  explicit VulkanPass(VulkanEncoder& encoder) : encoder_(encoder) {}
  void set_pipeline(const PipelinePtr& pipeline) override;
  void set_bind_group(std::uint32_t index, const BindGroupPtr& group) override;
  void dispatch_workgroups(std::uint32_t x, std::uint32_t y, std::uint32_t z) override;
  // Nothing to close: each dispatch and each copy brings its own barrier.
  void end() override {}

 private:
  VulkanEncoder& encoder_;
  std::shared_ptr<VulkanPipeline> pipeline_;
  std::shared_ptr<VulkanBindGroup> group_;
};

// Owns a command buffer that records from construction on. submit takes it over; otherwise the
// destructor gives it back to the pool. If the allocation failed, commands are dropped and submit
// reports the encoder as invalid.
class VulkanEncoder final : public CommandEncoder {
 public:
  explicit VulkanEncoder(std::shared_ptr<DeviceCore> core) : core_(std::move(core)) {
    // The pool is shared by the whole device and Vulkan leaves its locking to the caller.
    std::lock_guard g(core_->mutex);
    cb_ = core_->new_command_buffer();
  }
  ~VulkanEncoder() override {
    // Null after take(), because the submission then frees the command buffer.
    if (cb_) {
      std::lock_guard g(core_->mutex);
      vkFreeCommandBuffers(core_->device, core_->pool, 1, &cb_);
    }
  }
  std::unique_ptr<ComputePass> begin_compute_pass() override { return std::make_unique<VulkanPass>(*this); }
  void copy_buffer_to_buffer(const BufferPtr& source, std::uint64_t source_offset, const BufferPtr& target,
                             std::uint64_t target_offset, std::uint64_t size) override {
    auto s = std::dynamic_pointer_cast<VulkanBuffer>(source);
    auto t = std::dynamic_pointer_cast<VulkanBuffer>(target);
    if (!s || !t) return core_->report(ErrorFilter::Validation, "Copy with a foreign buffer");
    if (!s->valid() || !t->valid()) return;  // its creation failed and was reported
    if (!(s->usages & usage::CopySrc) || !(t->usages & usage::CopyDst))
      return core_->report(ErrorFilter::Validation, "Copy between buffers without copy usage");
    // The ranges are tested by subtraction, after the offset is known to be inside, so no sum can
    // overflow. With 64 bytes, offset 60 and size 8, the test is 8 > 4 and the copy is refused.
    if (size % 4 || source_offset % 4 || target_offset % 4 || source_offset > s->bytes ||
        size > s->bytes - source_offset || target_offset > t->bytes || size > t->bytes - target_offset)
      return core_->report(ErrorFilter::Validation, fmt::format("Copy of {} bytes out of bounds", size));
    if (!cb_ || size == 0) return;
    // Without it the copy could read the source before an earlier dispatch has finished writing.
    full_barrier(cb_);
    VkBufferCopy region{source_offset, target_offset, size};
    vkCmdCopyBuffer(cb_, s->buffer, t->buffer, 1, &region);
    // The command refers to the raw handles only. The references move to the submission and hold
    // both buffers until poll_wait has seen its fence.
    keep_.push_back(s);
    keep_.push_back(t);
  }

  // Hands the command buffer over and leaves null, so the destructor does not free it a second
  // time.
  VkCommandBuffer take() { return std::exchange(cb_, VK_NULL_HANDLE); }
  std::vector<std::shared_ptr<void>>& keep() { return keep_; }
  DeviceCore& core() { return *core_; }
  VkCommandBuffer cb() const { return cb_; }

 private:
  std::shared_ptr<DeviceCore> core_;
  VkCommandBuffer cb_ = VK_NULL_HANDLE;
  std::vector<std::shared_ptr<void>> keep_;
};

void VulkanPass::set_pipeline(const PipelinePtr& pipeline) {
  // A foreign pipeline turns into null and is reported when a dispatch needs it.
  pipeline_ = std::dynamic_pointer_cast<VulkanPipeline>(pipeline);
}
void VulkanPass::set_bind_group(std::uint32_t index, const BindGroupPtr& group) {
  // The group that was set before stays in place after this error.
  if (index != 0) return encoder_.core().report(ErrorFilter::Validation, "Bind group index other than 0");
  group_ = std::dynamic_pointer_cast<VulkanBindGroup>(group);
}
// Tests the state in three steps: missing parts are an error, parts that failed at creation are
// passed over in silence, and sizes above the device's limits are an error on any axis.
void VulkanPass::dispatch_workgroups(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  DeviceCore& core = encoder_.core();
  if (!pipeline_ || !group_) return core.report(ErrorFilter::Validation, "Dispatch without a pipeline or bind group");
  if (!pipeline_->pipeline || !group_->set) return;  // their creation failed and was reported
  const auto& maxc = core.limits.maxComputeWorkGroupCount;
  if (x > maxc[0] || y > maxc[1] || z > maxc[2])
    return core.report(ErrorFilter::Validation,
                       fmt::format("Dispatch of {} x {} x {} workgroups exceeds the limits", x, y, z));
  VkCommandBuffer cb = encoder_.cb();
  // Empty dispatches leave here, before the barrier, so they record nothing.
  if (!cb || x == 0 || y == 0 || z == 0) return;
  // Lets this dispatch see what earlier dispatches and copies wrote, including the queued writes
  // that submit puts in front.
  full_barrier(cb);
  vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline_->pipeline);
  vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline_->layout, 0, 1, &group_->set, 0, nullptr);
  vkCmdDispatch(cb, x, y, z);
  // The caller may drop the pipeline and the group right after recording; these references carry
  // them through to the end of the submission.
  encoder_.keep().push_back(pipeline_);
  encoder_.keep().push_back(group_);
}

class VulkanDevice final : public Device {
 public:
  explicit VulkanDevice(std::shared_ptr<DeviceCore> core) : core_(std::move(core)) {}

  void push_error_scope(ErrorFilter filter) override { core_->errors.push(filter); }
  std::optional<GpuError> pop_error_scope() override { return core_->errors.pop(); }
  void set_uncaptured_error_handler(ErrorHandler handler) override {
    core_->errors.set_uncaptured_handler(std::move(handler));
  }
  void set_device_lost_callback(LostHandler handler) override { core_->errors.set_lost_handler(std::move(handler)); }

  BufferPtr create_buffer(std::string_view label, std::uint64_t size, std::uint32_t usages) override {
    auto invalid = [&] {
      auto b = std::make_shared<VulkanBuffer>();
      b->core = core_;
      b->bytes = size;
      return b;
    };
    if (size == 0 || size > core_->max_buffer_size) {
      core_->report(ErrorFilter::Validation, fmt::format("Buffer \"{}\" of {} bytes exceeds the device's limit of {}",
                                                         label, size, core_->max_buffer_size));
      return invalid();
    }
    // The mask removes the two permitted usages, so anything left over, such as Storage, is
    // refused. Read-back therefore goes through a copy into a separate buffer.
    if ((usages & usage::MapRead) && (usages & ~(usage::MapRead | usage::CopyDst))) {
      core_->report(ErrorFilter::Validation,
                    fmt::format("Buffer \"{}\": map-read buffers may only be copy targets", label));
      return invalid();
    }
    VkBufferUsageFlags vk = 0;
    if (usages & usage::Storage) vk |= VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    if (usages & usage::Uniform) vk |= VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
    if (usages & (usage::CopySrc)) vk |= VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
    // Storage and uniform buffers get the transfer bit even without CopyDst, because zero_fill may
    // write them with a transfer command. write_buffer still goes by the recorded `usages`, so
    // such a buffer does not become writable for callers.
    if (usages & (usage::CopyDst | usage::Uniform | usage::Storage)) vk |= VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    const VkMemoryPropertyFlags host = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    VkResult r = VK_SUCCESS;
    // Map-read buffers prefer cached memory, because the processor reads uncached memory slowly,
    // and settle for plain host memory. Others prefer device-local memory and then take any
    // allowed type.
    std::shared_ptr<VulkanBuffer> b = (usages & usage::MapRead)
                                          ? make_buffer(core_, size, vk,
                                                        {host | VK_MEMORY_PROPERTY_HOST_CACHED_BIT, host}, r)
                                          : make_buffer(core_, size, vk, {VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0}, r);
    if (r != VK_SUCCESS) core_->report_result(r, fmt::format("Buffer \"{}\" of {} bytes", label, size));
    b->usages = usages;
    // New buffers read as zeros.
    if (b->valid() && !(usages & usage::MapRead)) zero_fill(b);
    return b;
  }

  ShaderModulePtr create_shader_module(std::string_view label, std::span<const std::uint32_t> spirv) override {
    auto m = std::make_shared<VulkanShader>();
    m->core = core_;
    // The words are parsed before Vulkan sees them, so data that is no SPIR-V module is refused
    // here with a message of its own.
    auto layout = read_spirv_layout(spirv);
    if (!layout) {
      core_->report(ErrorFilter::Validation, fmt::format("Shader module \"{}\": {}", label, layout.error()));
      return m;
    }
    m->layout = std::move(*layout);
    VkShaderModuleCreateInfo ci{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    // Vulkan wants the size in bytes although the code is an array of 32-bit words.
    ci.codeSize = spirv.size_bytes();
    ci.pCode = spirv.data();
    VkResult r = vkCreateShaderModule(core_->device, &ci, nullptr, &m->module);
    if (r != VK_SUCCESS) {
      m->module = VK_NULL_HANDLE;
      core_->report_result(r, fmt::format("Shader module \"{}\"", label));
    }
    return m;
  }

  PipelinePtr create_compute_pipeline(std::string_view label, const ShaderModulePtr& module,
                                      std::string_view entry_point) override {
    auto p = std::make_shared<VulkanPipeline>();
    p->core = core_;
    auto shader = std::dynamic_pointer_cast<VulkanShader>(module);
    if (!shader) {
      core_->report(ErrorFilter::Validation, fmt::format("Pipeline \"{}\": foreign shader module", label));
      return p;
    }
    if (!shader->module) return p;  // its creation failed and was reported
    // Looked up beforehand, because Vulkan treats a missing name as misuse by the caller and need
    // not return an error for it.
    if (std::find(shader->layout.entry_points.begin(), shader->layout.entry_points.end(), entry_point) ==
        shader->layout.entry_points.end()) {
      core_->report(ErrorFilter::Validation,
                    fmt::format("Pipeline \"{}\": no compute entry point \"{}\"", label, entry_point));
      return p;
    }
    // The list belongs to the module and not to one entry point, so pipelines built from the same
    // module expect the same bind group entries.
    p->bindings = shader->layout.bindings;
    std::vector<VkDescriptorSetLayoutBinding> bs;
    for (const SpirvBinding& b : p->bindings) {
      VkDescriptorSetLayoutBinding lb{};
      lb.binding = b.binding;
      // Must agree with the type create_bind_group writes for the same binding; both derive it
      // from `uniform`.
      lb.descriptorType = b.uniform ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER : VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
      lb.descriptorCount = 1;
      lb.stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
      bs.push_back(lb);
    }
    VkDescriptorSetLayoutCreateInfo dci{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    dci.bindingCount = static_cast<std::uint32_t>(bs.size());
    dci.pBindings = bs.data();
    VkResult r = vkCreateDescriptorSetLayout(core_->device, &dci, nullptr, &p->set_layout);
    // Each step runs only if the one before it succeeded, and `r` keeps the first failure for the
    // single report at the end. Handles created up to then are released by the pipeline's
    // destructor.
    if (r == VK_SUCCESS) {
      VkPipelineLayoutCreateInfo lci{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
      lci.setLayoutCount = 1;
      lci.pSetLayouts = &p->set_layout;
      r = vkCreatePipelineLayout(core_->device, &lci, nullptr, &p->layout);
    }
    if (r == VK_SUCCESS) {
      // A string_view need not end in a zero, which pName requires. The copy has to live until the
      // create call returns.
      const std::string entry(entry_point);
      VkComputePipelineCreateInfo ci{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
      ci.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
      ci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
      ci.stage.module = shader->module;
      ci.stage.pName = entry.c_str();
      ci.layout = p->layout;
      r = vkCreateComputePipelines(core_->device, VK_NULL_HANDLE, 1, &ci, nullptr, &p->pipeline);
      if (r != VK_SUCCESS) p->pipeline = VK_NULL_HANDLE;
    }
    if (r != VK_SUCCESS) core_->report_result(r, fmt::format("Pipeline \"{}\"", label));
    return p;
  }

  // Checks the entries against the pipeline's layout, then allocates one descriptor set and fills
  // it in. Each early return gives a group with a null `set`, which a dispatch passes over in
  // silence.
  BindGroupPtr create_bind_group(const BindGroupLayoutPtr& layout, std::span<const BindEntry> entries) override {
    auto g = std::make_shared<VulkanBindGroup>();
    g->core = core_;
    auto l = std::dynamic_pointer_cast<VulkanLayout>(layout);
    if (!l) {
      core_->report(ErrorFilter::Validation, "Bind group on a foreign layout");
      return g;
    }
    if (!l->set_layout) return g;  // the pipeline's creation failed and was reported
    // The layout lists the bindings the shader declares in set 0, so leaving out one the shader
    // does not use in this pass counts as an error too.
    if (entries.size() != l->bindings.size()) {
      core_->report(ErrorFilter::Validation,
                    fmt::format("Bind group has {} entries, its layout {}", entries.size(), l->bindings.size()));
      return g;
    }
    // Both vectors get their full size at once. `writes` points into `infos`, and growing it in
    // the loop would leave those pointers dangling.
    std::vector<VkDescriptorBufferInfo> infos(entries.size());
    std::vector<VkWriteDescriptorSet> writes(entries.size());
    std::uint32_t uniforms = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      // Entries are matched by binding number, so unlike in the scripted layer their order does
      // not matter.
      auto it = std::find_if(l->bindings.begin(), l->bindings.end(),
                             [&](const SpirvBinding& b) { return b.binding == entries[i].binding; });
      auto buffer = std::dynamic_pointer_cast<VulkanBuffer>(entries[i].buffer);
      if (buffer && !buffer->valid()) return g;  // its creation failed and was reported
      if (it == l->bindings.end() || !buffer) {
        core_->report(ErrorFilter::Validation, fmt::format("Bind group entry {} is invalid", entries[i].binding));
        return g;
      }
      const std::uint32_t need = it->uniform ? usage::Uniform : usage::Storage;
      // The whole buffer is bound, so its full size has to fit the range allowed for this kind;
      // the uniform range is usually much the smaller.
      const std::uint64_t range = it->uniform ? core_->limits.maxUniformBufferRange
                                              : core_->limits.maxStorageBufferRange;
      if (!(buffer->usages & need) || buffer->bytes > range) {
        core_->report(ErrorFilter::Validation,
                      fmt::format("Buffer at binding {} has the wrong usage or size", entries[i].binding));
        return g;
      }
      // Adds 1 for a uniform entry and 0 for a storage one; the pool sizes below are computed from
      // this count.
      uniforms += it->uniform;
      infos[i] = {buffer->buffer, 0, VK_WHOLE_SIZE};
      writes[i] = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
      writes[i].dstBinding = entries[i].binding;
      writes[i].descriptorCount = 1;
      writes[i].descriptorType = it->uniform ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER : VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
      writes[i].pBufferInfo = &infos[i];
      g->keep.push_back(buffer);
    }
    std::vector<VkDescriptorPoolSize> sizes;
    // A kind that does not occur is left out, because Vulkan does not allow a pool size of 0. For
    // 7 entries with 1 uniform the pool holds 1 uniform and 6 storage descriptors.
    if (uniforms) sizes.push_back({VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, uniforms});
    if (entries.size() > uniforms)
      sizes.push_back({VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, static_cast<std::uint32_t>(entries.size() - uniforms)});
    VkDescriptorPoolCreateInfo pci{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    pci.maxSets = 1;
    pci.poolSizeCount = static_cast<std::uint32_t>(sizes.size());
    pci.pPoolSizes = sizes.data();
    VkResult r = vkCreateDescriptorPool(core_->device, &pci, nullptr, &g->pool);
    if (r == VK_SUCCESS) {
      VkDescriptorSetAllocateInfo ai{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
      ai.descriptorPool = g->pool;
      ai.descriptorSetCount = 1;
      ai.pSetLayouts = &l->set_layout;
      r = vkAllocateDescriptorSets(core_->device, &ai, &g->set);
    }
    if (r != VK_SUCCESS) {
      // The pool may exist already; it stays in the group, and the destructor frees it.
      g->set = VK_NULL_HANDLE;
      core_->report_result(r, "Bind group");
      return g;
    }
    // The set did not exist while the loop above built the writes, so it is filled in now.
    for (auto& w : writes) w.dstSet = g->set;
    vkUpdateDescriptorSets(core_->device, static_cast<std::uint32_t>(writes.size()), writes.data(), 0, nullptr);
    // The pipeline owns the set layout the group was allocated with, so it is held as long as the
    // group.
    g->keep.push_back(l->owner);
    return g;
  }

  std::unique_ptr<CommandEncoder> create_command_encoder() override { return std::make_unique<VulkanEncoder>(core_); }

  // Writes at once where the host can reach the memory; otherwise the data goes into a staging
  // buffer and a copy is queued for the next submit. Either way the caller's bytes are consumed
  // before the call returns.
  void write_buffer(const BufferPtr& buffer, std::uint64_t offset, std::span<const std::byte> bytes) override {
    auto b = std::dynamic_pointer_cast<VulkanBuffer>(buffer);
    if (!b) return core_->report(ErrorFilter::Validation, "Write into a foreign buffer");
    if (!b->valid()) return;  // its creation failed and was reported
    // The subtraction runs only when the offset is inside the buffer, so it cannot wrap round.
    if (!(b->usages & usage::CopyDst) || offset % 4 || bytes.size() % 4 || offset > b->bytes ||
        bytes.size() > b->bytes - offset)
      return core_->report(ErrorFilter::Validation, fmt::format("Write of {} bytes out of bounds", bytes.size()));
    if (bytes.empty()) return;
    if (b->host_visible) {
      // No submitted work uses the buffer: every job waits for its own submission.
      void* p = nullptr;
      VkResult r = vkMapMemory(core_->device, b->memory, offset, bytes.size(), 0, &p);
      if (r != VK_SUCCESS) return core_->report_result(r, "Buffer write");
      std::memcpy(p, bytes.data(), bytes.size());
      vkUnmapMemory(core_->device, b->memory);
      return;
    }
    VkResult r = VK_SUCCESS;
    const VkMemoryPropertyFlags host = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    // Each queued write gets a staging buffer of its own, so several writes before one submit do
    // not overwrite each other's data.
    auto staging = make_buffer(core_, bytes.size(), VK_BUFFER_USAGE_TRANSFER_SRC_BIT, {host}, r);
    if (r != VK_SUCCESS) return core_->report_result(r, "Staging buffer");
    void* p = nullptr;
    r = vkMapMemory(core_->device, staging->memory, 0, bytes.size(), 0, &p);
    if (r != VK_SUCCESS) return core_->report_result(r, "Staging buffer");
    std::memcpy(p, bytes.data(), bytes.size());
    vkUnmapMemory(core_->device, staging->memory);
    // Locked only now, since creating and filling the staging buffer touches neither the pool nor
    // the queue.
    std::lock_guard g(core_->mutex);
    if (!core_->pending_writes) core_->pending_writes = core_->new_command_buffer();
    if (!core_->pending_writes) return;
    // Reads the staging buffer from 0 and writes the target from `offset`.
    VkBufferCopy region{0, offset, bytes.size()};
    vkCmdCopyBuffer(core_->pending_writes, staging->buffer, b->buffer, 1, &region);
    // The copy runs at the next submit, long after this call. Without the reference the staging
    // buffer would be destroyed here.
    core_->pending_keep.push_back(staging);
    core_->pending_keep.push_back(b);
  }

  // Sends the queued writes and the encoder's commands as one batch with one fence. It does not
  // wait; poll_wait does that and releases what the batch holds.
  void submit(std::unique_ptr<CommandEncoder> encoder) override {
    auto* e = dynamic_cast<VulkanEncoder*>(encoder.get());
    if (!e || !e->cb()) return core_->report(ErrorFilter::Validation, "Submit of an invalid command encoder");
    VkResult r = VK_SUCCESS;
    {
      std::lock_guard g(core_->mutex);
      Submission s;
      // The queued writes come first in the batch, so the recorded commands find the uploaded
      // data. The barrier each of those commands starts with also covers this earlier command
      // buffer.
      if (core_->pending_writes) {
        vkEndCommandBuffer(core_->pending_writes);
        s.commands.push_back(std::exchange(core_->pending_writes, VK_NULL_HANDLE));
        s.keep = std::move(core_->pending_keep);
        core_->pending_keep.clear();
      }
      VkCommandBuffer cb = e->take();
      // Closes the batch so that its last writes are visible to the host when the buffer is
      // mapped.
      full_barrier(cb);
      vkEndCommandBuffer(cb);
      s.commands.push_back(cb);
      // The references leave the encoder, which is destroyed when this call returns while the work
      // may still be running.
      for (auto& k : e->keep()) s.keep.push_back(std::move(k));
      VkFenceCreateInfo fci{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
      r = vkCreateFence(core_->device, &fci, nullptr, &s.fence);
      if (r == VK_SUCCESS) {
        VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
        si.commandBufferCount = static_cast<std::uint32_t>(s.commands.size());
        si.pCommandBuffers = s.commands.data();
        r = vkQueueSubmit(core_->queue, 1, &si, s.fence);
      }
      if (r != VK_SUCCESS) {
        // Nothing was queued in this case, so the fence and command buffers can go at once,
        // without a wait.
        if (s.fence) vkDestroyFence(core_->device, s.fence, nullptr);
        vkFreeCommandBuffers(core_->device, core_->pool, static_cast<std::uint32_t>(s.commands.size()),
                             s.commands.data());
      } else {
        core_->in_flight.push_back(std::move(s));
      }
    }
    // Reported after the block so that the mutex is free while error handlers run.
    if (r != VK_SUCCESS) core_->report_result(r, "Queue submission");
  }

  // Only queues the request; the mapping itself is made in poll_wait, once the work that fills the
  // buffer has finished. Refused requests get their callback with false right here.
  void map_read_async(const BufferPtr& buffer, MapCallback done) override {
    auto b = std::dynamic_pointer_cast<VulkanBuffer>(buffer);
    if (b && !b->valid()) {
      if (done) done(false);
      return;
    }
    // A buffer that is still mapped is refused as well, because Vulkan does not allow the same
    // memory to be mapped twice.
    if (!b || !(b->usages & usage::MapRead) || b->mapped) {
      core_->report(ErrorFilter::Validation, "Map of a buffer that cannot be mapped for reading");
      if (done) done(false);
      return;
    }
    std::lock_guard g(core_->mutex);
    core_->pending_maps.emplace_back(std::move(b), std::move(done));
  }

  // Waits without a time limit for the batches in flight, releases them, then serves the queued
  // maps. It returns false if a wait failed, and each map callback has then been told so.
  bool poll_wait() override {
    std::vector<std::pair<std::shared_ptr<VulkanBuffer>, MapCallback>> maps;
    VkResult r = VK_SUCCESS;
    {
      std::lock_guard g(core_->mutex);
      for (auto& s : core_->in_flight) {
        VkResult w = vkWaitForFences(core_->device, 1, &s.fence, VK_TRUE, UINT64_MAX);
        // Keeps the first failure but goes on, so that the remaining batches are waited for and
        // released too.
        if (w != VK_SUCCESS && r == VK_SUCCESS) r = w;
        vkDestroyFence(core_->device, s.fence, nullptr);
        vkFreeCommandBuffers(core_->device, core_->pool, static_cast<std::uint32_t>(s.commands.size()),
                             s.commands.data());
      }
      // Drops the kept objects while the mutex is held, so their destructors must not lock it.
      // Those of buffers, pipelines and bind groups do not.
      core_->in_flight.clear();
      // Moved out so that the callbacks run without the lock and may call map_read_async or submit
      // themselves.
      maps = std::move(core_->pending_maps);
      core_->pending_maps.clear();
    }
    if (r != VK_SUCCESS) {
      // Only a loss is passed on to the lost handler; other failures show in the return value and
      // the callbacks.
      if (r == VK_ERROR_DEVICE_LOST) core_->mark_lost("The Vulkan device was lost while running GPU work");
      for (auto& [b, done] : maps)
        if (done) done(false);
      return false;
    }
    for (auto& [b, done] : maps) {
      void* p = nullptr;
      const bool ok = vkMapMemory(core_->device, b->memory, 0, VK_WHOLE_SIZE, 0, &p) == VK_SUCCESS;
      // Set before the callback, which can then read through mapped_range straight away.
      if (ok) b->mapped = p;
      if (done) done(ok);
    }
    return true;
  }

  std::span<const std::byte> mapped_range(const BufferPtr& buffer) override {
    auto b = std::dynamic_pointer_cast<VulkanBuffer>(buffer);
    if (!b || !b->mapped) return {};
    // Gives the requested size, not the allocation, which can be larger.
    return {static_cast<const std::byte*>(b->mapped), static_cast<std::size_t>(b->bytes)};
  }
  void unmap(const BufferPtr& buffer) override {
    auto b = std::dynamic_pointer_cast<VulkanBuffer>(buffer);
    if (!b || !b->mapped) return;
    // The span from mapped_range is invalid from here on, so the caller has to copy the data
    // first.
    vkUnmapMemory(core_->device, b->memory);
    b->mapped = nullptr;
  }

 private:
  void zero_fill(const std::shared_ptr<VulkanBuffer>& b) {
    // Host memory is cleared on the spot, before create_buffer returns, so a direct write that
    // follows finds the zeros already in place.
    if (b->host_visible) {
      void* p = nullptr;
      if (vkMapMemory(core_->device, b->memory, 0, VK_WHOLE_SIZE, 0, &p) != VK_SUCCESS) return;
      std::memset(p, 0, b->bytes);
      vkUnmapMemory(core_->device, b->memory);
      return;
    }
    // Other memory is cleared by a queued command, which takes effect with the next submit.
    std::lock_guard g(core_->mutex);
    if (!core_->pending_writes) core_->pending_writes = core_->new_command_buffer();
    if (!core_->pending_writes) return;
    vkCmdFillBuffer(core_->pending_writes, b->buffer, 0, VK_WHOLE_SIZE, 0);
    core_->pending_keep.push_back(b);
  }

  std::shared_ptr<DeviceCore> core_;
};

// Reads name, type, limits and queue family once in the constructor. info() then only copies, and
// request_device uses the stored family to create the device.
class VulkanAdapter final : public Adapter {
 public:
  VulkanAdapter(std::shared_ptr<InstanceCore> instance, VkPhysicalDevice physical)
      : instance_(std::move(instance)), physical_(physical) {
    VkPhysicalDeviceMaintenance3Properties m3{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_3_PROPERTIES};
    VkPhysicalDeviceProperties2 p2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
    // The chained structure is what receives the largest single allocation, which serves as the
    // buffer size limit below.
    p2.pNext = &m3;
    vkGetPhysicalDeviceProperties2(physical_, &p2);
    const VkPhysicalDeviceProperties& p = p2.properties;
    limits_ = p.limits;
    // The length is capped at the array's size, so the read stays inside even if no zero ends the
    // name.
    info_.name = std::string(p.deviceName, strnlen(p.deviceName, VK_MAX_PHYSICAL_DEVICE_NAME_SIZE));
    switch (p.deviceType) {
      case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: info_.device_type = DeviceType::Discrete; break;
      case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: info_.device_type = DeviceType::Integrated; break;
      case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: info_.device_type = DeviceType::Virtual; break;
      case VK_PHYSICAL_DEVICE_TYPE_CPU: info_.device_type = DeviceType::Cpu; break;
      default: info_.device_type = DeviceType::Other; break;
    }
    info_.backend = Backend::Vulkan;
    std::uint32_t n = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(physical_, &n, nullptr);
    std::vector<VkQueueFamilyProperties> families(n);
    vkGetPhysicalDeviceQueueFamilyProperties(physical_, &n, families.data());
    for (std::uint32_t i = 0; i < n; ++i)
      if (families[i].queueFlags & VK_QUEUE_COMPUTE_BIT) {
        // The first family with compute is taken and the search ends, even when the version test
        // below fails. A device under Vulkan 1.1 is thus listed but not marked as able to compute.
        family_ = i;
        info_.compute = p.apiVersion >= VK_API_VERSION_1_1;
        break;
      }
    info_.limits.max_storage_buffers_per_stage = p.limits.maxPerStageDescriptorStorageBuffers;
    info_.limits.max_buffer_size = m3.maxMemoryAllocationSize;
    info_.limits.max_storage_buffer_binding_size = p.limits.maxStorageBufferRange;
  }

  AdapterInfo info() const override { return info_; }

  // Creates the device with one queue and one command pool. Whatever exists when a step fails is
  // released by DeviceCore's destructor as `core` goes out of scope.
  std::expected<std::shared_ptr<Device>, std::string> request_device(std::string_view) override {
    if (!info_.compute) return std::unexpected(std::string("the adapter has no compute queue"));
    auto core = std::make_shared<DeviceCore>();
    core->instance = instance_;
    core->physical = physical_;
    core->limits = limits_;
    // The same minimum that attempt() computes for the context, so the engine's size tests and
    // create_buffer agree.
    core->max_buffer_size = std::min(info_.limits.max_buffer_size, info_.limits.max_storage_buffer_binding_size);
    vkGetPhysicalDeviceMemoryProperties(physical_, &core->memory);
    const float priority = 1.0f;
    VkDeviceQueueCreateInfo qi{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
    qi.queueFamilyIndex = family_;
    qi.queueCount = 1;
    qi.pQueuePriorities = &priority;
    VkDeviceCreateInfo ci{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
    ci.queueCreateInfoCount = 1;
    ci.pQueueCreateInfos = &qi;
    VkResult r = vkCreateDevice(physical_, &ci, nullptr, &core->device);
    if (r != VK_SUCCESS) {
      // With a null handle the destructor returns at once and does not touch a device that never
      // existed.
      core->device = VK_NULL_HANDLE;
      return std::unexpected(fmt::format("Vulkan could not create the device ({})", result_text(r)));
    }
    vkGetDeviceQueue(core->device, family_, 0, &core->queue);
    VkCommandPoolCreateInfo pci{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    pci.queueFamilyIndex = family_;
    // A hint to the driver that command buffers from this pool are short-lived, as each is freed
    // after one submission.
    pci.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
    r = vkCreateCommandPool(core->device, &pci, nullptr, &core->pool);
    if (r != VK_SUCCESS) {
      // The device exists by now, so the destructor still destroys it but passes over the pool.
      core->pool = VK_NULL_HANDLE;
      return std::unexpected(fmt::format("Vulkan could not create a command pool ({})", result_text(r)));
    }
    return std::make_shared<VulkanDevice>(std::move(core));
  }

 private:
  std::shared_ptr<InstanceCore> instance_;
  VkPhysicalDevice physical_;
  VkPhysicalDeviceLimits limits_{};
  AdapterInfo info_;
  std::uint32_t family_ = 0;
};

class VulkanInstance final : public Instance {
 public:
  explicit VulkanInstance(std::shared_ptr<InstanceCore> core) : core_(std::move(core)) {}
  std::vector<std::shared_ptr<Adapter>> adapters() override {
    std::uint32_t n = 0;
    if (vkEnumeratePhysicalDevices(core_->instance, &n, nullptr) != VK_SUCCESS) return {};
    std::vector<VkPhysicalDevice> devices(n);
    // Tests for a negative value, because VK_INCOMPLETE is positive: if a device appears between
    // the two calls, those that fitted are still used.
    if (vkEnumeratePhysicalDevices(core_->instance, &n, devices.data()) < 0) return {};
    // The second call can also find fewer devices, and the unused places at the end would be null
    // handles.
    devices.resize(n);
    std::vector<std::shared_ptr<Adapter>> out;
    for (VkPhysicalDevice d : devices) out.push_back(std::make_shared<VulkanAdapter>(core_, d));
    return out;
  }

 private:
  std::shared_ptr<InstanceCore> core_;
};

}  // namespace

std::string_view lost_reason_name(LostReason reason) {
  return reason == LostReason::Destroyed ? "Destroyed" : "Unknown";
}

// Returns null when Vulkan cannot start, for instance without a driver; start_gpu_engine then
// answers that no card was found.
std::unique_ptr<Instance> create_vulkan_instance() {
  VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
  app.pApplicationName = "Lumaquill";
  // Version 1.1 is asked for because vkGetPhysicalDeviceProperties2, which the adapters call, is
  // part of the core from there on.
  app.apiVersion = VK_API_VERSION_1_1;
  VkInstanceCreateInfo ci{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  ci.pApplicationInfo = &app;
  auto core = std::make_shared<InstanceCore>();
  if (vkCreateInstance(&ci, nullptr, &core->instance) != VK_SUCCESS) {
    // Keeps InstanceCore's destructor from destroying an instance that was not created.
    core->instance = VK_NULL_HANDLE;
    return nullptr;
  }
  return std::make_unique<VulkanInstance>(std::move(core));
}

}  // namespace lq::gpu

// The scriptable compute layer of the tests.
#include "lq/gpu/fake_layer.h"
#include "lq/gpu/error_scopes.h"

#include <cstring>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

namespace lq::gpu {

// State that the instance and its adapters hold together, so a test can still read it after the
// adapters are gone. A refused device request adds to `requested` but not to `records`, so the two
// lists need not line up by index.
struct FakeInstance::Shared {
  mutable std::mutex mutex;
  std::vector<std::string> requested;
  std::vector<std::shared_ptr<FakeRecord>> records;
};

namespace {

// The bytes sit in a separate shared block because recorded commands and the test's record refer
// to them beyond the life of this handle. When creation fails the block stays empty, so size() is
// 0.
struct FakeBuffer final : Buffer {
  std::shared_ptr<FakeBufferData> data;
  bool valid = true;
  bool mapped = false;
  bool short_map = false;
  std::uint64_t size() const override { return data->bytes.size(); }
};

struct FakeShader final : ShaderModule {
  std::string label;
  bool valid = true;
};

struct FakeLayout final : BindGroupLayout {
  std::string entry;
  bool valid = true;
};

struct FakePipeline final : ComputePipeline {
  std::string entry;
  bool valid = true;
  BindGroupLayoutPtr bind_group_layout(std::uint32_t group) override {
    auto l = std::make_shared<FakeLayout>();
    l->entry = entry;
    // Only group 0 of a valid pipeline gives a usable layout. An invalid one makes the bind group
    // built on it inert.
    l->valid = valid && group == 0;
    return l;
  }
};

// `inert` marks a group with a part whose creation had failed. A dispatch with such a group is
// dropped in silence, while a group that is invalid for another reason raises an error at the
// dispatch.
struct FakeGroup final : BindGroup {
  std::string entry;
  std::vector<std::shared_ptr<FakeBufferData>> buffers;
  bool valid = true;
  bool inert = false;
};

// One recorded step, run at submit: a copy uses the buffers, offsets and size, a dispatch uses
// only `dispatch`. The shared pointers keep the bytes alive until then, even if the caller has
// dropped its buffer handles.
struct Command {
  bool is_copy = false;
  std::shared_ptr<FakeBufferData> source, target;
  std::uint64_t source_offset = 0, target_offset = 0, size = 0;
  FakeDispatch dispatch;
};

class FakeDevice;

class FakeEncoder final : public CommandEncoder {
 public:
  explicit FakeEncoder(FakeDevice& device) : device_(device) {}
  std::unique_ptr<ComputePass> begin_compute_pass() override;
  void copy_buffer_to_buffer(const BufferPtr& source, std::uint64_t source_offset, const BufferPtr& target,
                             std::uint64_t target_offset, std::uint64_t size) override;
  std::vector<Command> commands;
  FakeDevice& device_;
};

// Collects the pipeline and group, and appends a command to the encoder at each dispatch. It holds
// the encoder by reference, so the encoder has to outlive the pass.
class FakePass final : public ComputePass {
 public:
  explicit FakePass(FakeEncoder& encoder) : encoder_(encoder) {}
  void set_pipeline(const PipelinePtr& pipeline) override {
    // A null or foreign pipeline becomes null here and is reported only at the dispatch.
    pipeline_ = std::dynamic_pointer_cast<FakePipeline>(pipeline);
  }
  void set_bind_group(std::uint32_t, const BindGroupPtr& group) override {
    group_ = std::dynamic_pointer_cast<FakeGroup>(group);
  }
  void dispatch_workgroups(std::uint32_t x, std::uint32_t y, std::uint32_t z) override;
  // Nothing is left to do, since each dispatch is already in the encoder's list.
  void end() override {}

 private:
  FakeEncoder& encoder_;
  std::shared_ptr<FakePipeline> pipeline_;
  std::shared_ptr<FakeGroup> group_;
};

class FakeDevice final : public Device {
 public:
  FakeDevice(const FakeAdapterSpec& spec, std::shared_ptr<FakeRecord> record)
      : triggers_(spec.triggers),
        kernel_(spec.kernel),
        record_(std::move(record)),
        max_buffer_(std::min(spec.info.limits.max_buffer_size, spec.info.limits.max_storage_buffer_binding_size)) {
    // One counter per trigger, at the same index. The sizes must stay equal because fault()
    // indexes both with `i`.
    counts_.resize(triggers_.size(), 0);
  }

  // Counts the call against the triggers and applies the one that fires. True when the call
  // must not take effect (an error was raised for it).
  bool fault(FakeOp op, const std::string& label, FakeFault* fired = nullptr) {
    for (std::size_t i = 0; i < triggers_.size(); ++i) {
      const FakeTrigger& t = triggers_[i];
      // A trigger without a label matches each call of its operation.
      if (t.op != op || (!t.label.empty() && t.label != label)) continue;
      ++counts_[i];
      // With nth = 2 the first match counts 1 and is passed over, the second fires, and the third
      // counts 3 and passes again. With nth = 0 each match fires. Triggers after the one that
      // fires do not count this call.
      if (t.nth != 0 && counts_[i] != t.nth) continue;
      if (fired) *fired = t.fault;
      switch (t.fault) {
        case FakeFault::Validation: report({ErrorFilter::Validation, t.message}); return true;
        case FakeFault::OutOfMemory: report({ErrorFilter::OutOfMemory, t.message}); return true;
        // Losing the device does not cancel the call itself: it goes on, and the loss shows at the
        // next poll_wait.
        case FakeFault::DeviceLost: lose(t.message); return false;
        case FakeFault::Throw: throw std::runtime_error(t.message);
        // These two are no errors in themselves. They work only where the caller passes `fired`
        // and looks at it, as map_read_async and poll_wait do.
        case FakeFault::Fail:
        case FakeFault::ShortMap: return false;
      }
    }
    return false;
  }

  void report(GpuError e) { errors_.report(std::move(e)); }
  void lose(const std::string& message) { errors_.lose(message); }
  // Takes the record's mutex itself, so it must not be called while that mutex is held: std::mutex
  // is not recursive.
  void note(std::string call) {
    std::lock_guard g(record_->mutex);
    record_->calls.push_back(std::move(call));
  }

  void push_error_scope(ErrorFilter filter) override { errors_.push(filter); }
  std::optional<GpuError> pop_error_scope() override { return errors_.pop(); }
  void set_uncaptured_error_handler(ErrorHandler handler) override {
    errors_.set_uncaptured_handler(std::move(handler));
  }
  void set_device_lost_callback(LostHandler handler) override { errors_.set_lost_handler(std::move(handler)); }

  BufferPtr create_buffer(std::string_view label, std::uint64_t size, std::uint32_t usages) override {
    auto b = std::make_shared<FakeBuffer>();
    b->data = std::make_shared<FakeBufferData>();
    b->data->label = std::string(label);
    b->data->usages = usages;
    note(fmt::format("buffer {} {}", label, size));
    // The call is noted before the fault test, so failed attempts show in the record's calls as
    // well. The failed buffer is returned as an object marked invalid and is never listed in the
    // record's buffers.
    if (fault(FakeOp::CreateBuffer, b->data->label)) {
      b->valid = false;
      return b;
    }
    if (size > max_buffer_) {
      report({ErrorFilter::Validation, fmt::format("Buffer size {} is above the limit", size)});
      b->valid = false;
      return b;
    }
    // The size is fixed from here on; the range checks in write_buffer and copy_buffer_to_buffer
    // rely on it when submit later copies without checking again.
    b->data->bytes.assign(size, std::byte{0});
    std::lock_guard g(record_->mutex);
    record_->buffers.push_back(b->data);
    return b;
  }
  ShaderModulePtr create_shader_module(std::string_view label, std::span<const std::uint32_t>) override {
    auto m = std::make_shared<FakeShader>();
    m->label = std::string(label);
    note(fmt::format("shader {}", label));
    m->valid = !fault(FakeOp::CreateShader, m->label);
    return m;
  }
  PipelinePtr create_compute_pipeline(std::string_view label, const ShaderModulePtr& module,
                                      std::string_view entry_point) override {
    auto p = std::make_shared<FakePipeline>();
    p->entry = std::string(entry_point);
    note(fmt::format("pipeline {}", label));
    auto m = std::dynamic_pointer_cast<FakeShader>(module);
    // fault() stands first so that the trigger counts the call even when the module is bad. A
    // shader that failed earlier makes the pipeline invalid without a second report.
    p->valid = !fault(FakeOp::CreatePipeline, std::string(label)) && m && m->valid;
    return p;
  }
  BindGroupPtr create_bind_group(const BindGroupLayoutPtr& layout, std::span<const BindEntry> entries) override {
    auto g = std::make_shared<FakeGroup>();
    auto l = std::dynamic_pointer_cast<FakeLayout>(layout);
    g->entry = l ? l->entry : "";
    std::string names;
    bool inert = false;  // a part whose creation failed (and was reported)
    for (std::size_t i = 0; i < entries.size(); ++i) {
      auto b = std::dynamic_pointer_cast<FakeBuffer>(entries[i].buffer);
      if (b && !b->valid) inert = true;
      // Bindings must be listed in order without gaps: entry 0 has binding 0, entry 1 has binding
      // 1. A kernel can then find its buffers by position.
      if (!b || entries[i].binding != i) g->valid = false;
      g->buffers.push_back(b ? b->data : nullptr);
      names += " " + (b ? b->data->label : std::string("?"));
    }
    note(fmt::format("bind {}{}", g->entry, names));
    if (fault(FakeOp::CreateBindGroup, g->entry)) g->valid = false;
    if (l && !l->valid) inert = true;
    if (!l) g->valid = false;
    // The report comes before `inert` is folded into `valid`. A group whose only trouble is a part
    // that failed earlier is thus made invalid without another error.
    if (!g->valid) report({ErrorFilter::Validation, "Invalid bind group"});
    if (inert) g->valid = false;
    g->inert = inert;
    return g;
  }
  std::unique_ptr<CommandEncoder> create_command_encoder() override { return std::make_unique<FakeEncoder>(*this); }

  void write_buffer(const BufferPtr& buffer, std::uint64_t offset, std::span<const std::byte> bytes) override {
    auto b = std::dynamic_pointer_cast<FakeBuffer>(buffer);
    note(fmt::format("write {} {}", b ? b->data->label : "?", bytes.size()));
    if (fault(FakeOp::Write, b ? b->data->label : "")) return;
    if (b && !b->valid) return;  // its creation failed and was reported
    if (!b || offset + bytes.size() > b->data->bytes.size())
      return report({ErrorFilter::Validation, "Write out of bounds"});
    // The bytes are copied because the caller's span may be gone by the time of submit. The buffer
    // itself does not change until then.
    pending_.push_back({b->data, offset, std::vector<std::byte>(bytes.begin(), bytes.end())});
  }

  void submit(std::unique_ptr<CommandEncoder> encoder) override {
    note("submit");
    auto* e = dynamic_cast<FakeEncoder*>(encoder.get());
    // On this early return the queued writes stay in `pending_` and go out with the next submit
    // that succeeds.
    if (fault(FakeOp::Submit, "") || !e) return;
    // Queued writes land before the first command, even when that command was recorded earlier
    // than the write.
    for (auto& w : pending_) std::memcpy(w.target->bytes.data() + w.offset, w.bytes.data(), w.bytes.size());
    pending_.clear();
    for (const Command& c : e->commands) {
      if (c.is_copy) {
        std::memcpy(c.target->bytes.data() + c.target_offset, c.source->bytes.data() + c.source_offset, c.size);
      } else {
        // The kernel runs with the record's mutex free, so it may lock the record itself without
        // blocking.
        if (kernel_) kernel_(c.dispatch);
        std::lock_guard g(record_->mutex);
        record_->dispatches.push_back(c.dispatch);
      }
    }
    std::lock_guard g(record_->mutex);
    ++record_->submits;
  }

  void map_read_async(const BufferPtr& buffer, MapCallback done) override {
    auto b = std::dynamic_pointer_cast<FakeBuffer>(buffer);
    note("map");
    // Validation serves as the start value because the tests below look only for Fail and
    // ShortMap, so it reads as nothing special. Faults that raise an error are seen through the
    // return value instead.
    FakeFault fired = FakeFault::Validation;
    bool failed = fault(FakeOp::Map, b ? b->data->label : "", &fired);
    bool short_map = false;
    if (!failed && fired == FakeFault::Fail) failed = true;
    if (!failed && fired == FakeFault::ShortMap) short_map = true;
    if (!b || !b->valid) failed = true;
    // Even a map that is bound to fail is queued, so its callback runs from poll_wait and not from
    // inside this call.
    maps_.push_back({b, std::move(done), !failed, short_map});
  }
  bool poll_wait() override {
    note("poll");
    FakeFault fired = FakeFault::Validation;
    fault(FakeOp::Poll, "", &fired);
    bool ok = fired != FakeFault::Fail && fired != FakeFault::Throw;
    // A lost device fails the poll and, through `ok`, each map that waits on it.
    if (errors_.lost()) ok = false;
    // The list is emptied before the callbacks run, so a callback may queue a new map without
    // disturbing this loop.
    auto maps = std::move(maps_);
    maps_.clear();
    for (auto& m : maps) {
      const bool mapped = ok && m.ok;
      if (mapped) {
        m.buffer->mapped = true;
        m.buffer->short_map = m.short_map;
      }
      if (m.done) m.done(mapped);
    }
    return ok;
  }
  std::span<const std::byte> mapped_range(const BufferPtr& buffer) override {
    auto b = std::dynamic_pointer_cast<FakeBuffer>(buffer);
    if (!b || !b->mapped) return {};
    std::size_t n = b->data->bytes.size();
    // A short map hides the last 4 bytes, the size of one float: 16 bytes show as 12, and fewer
    // than 4 show as none.
    if (b->short_map) n = n >= 4 ? n - 4 : 0;
    return {b->data->bytes.data(), n};
  }
  void unmap(const BufferPtr& buffer) override {
    auto b = std::dynamic_pointer_cast<FakeBuffer>(buffer);
    if (b) b->mapped = false;
  }

 private:
  friend class FakeEncoder;
  friend class FakePass;
  struct PendingWrite {
    std::shared_ptr<FakeBufferData> target;
    std::uint64_t offset;
    std::vector<std::byte> bytes;
  };
  struct PendingMap {
    std::shared_ptr<FakeBuffer> buffer;
    MapCallback done;
    bool ok;
    bool short_map;
  };

  std::vector<FakeTrigger> triggers_;
  std::vector<int> counts_;
  FakeKernel kernel_;
  std::shared_ptr<FakeRecord> record_;
  // The smaller of the adapter's buffer size and storage binding limits, as in the Vulkan layer.
  std::uint64_t max_buffer_;
  ErrorScopes errors_;
  std::vector<PendingWrite> pending_;
  std::vector<PendingMap> maps_;
};

std::unique_ptr<ComputePass> FakeEncoder::begin_compute_pass() { return std::make_unique<FakePass>(*this); }

void FakeEncoder::copy_buffer_to_buffer(const BufferPtr& source, std::uint64_t source_offset, const BufferPtr& target,
                                        std::uint64_t target_offset, std::uint64_t size) {
  auto s = std::dynamic_pointer_cast<FakeBuffer>(source);
  auto t = std::dynamic_pointer_cast<FakeBuffer>(target);
  device_.note(fmt::format("copy {} {} {}", s ? s->data->label : "?", t ? t->data->label : "?", size));
  if (device_.fault(FakeOp::Copy, s ? s->data->label : "")) return;
  // Silent, since the failed creation has raised its error. The bounds test below would otherwise
  // report it again, because an invalid buffer holds no bytes.
  if (s && t && (!s->valid || !t->valid)) return;  // their creation failed and was reported
  if (!s || !t || source_offset + size > s->data->bytes.size() || target_offset + size > t->data->bytes.size())
    return device_.report({ErrorFilter::Validation, "Copy out of bounds"});
  Command c;
  c.is_copy = true;
  c.source = s->data;
  c.target = t->data;
  c.source_offset = source_offset;
  c.target_offset = target_offset;
  c.size = size;
  commands.push_back(std::move(c));
}

void FakePass::dispatch_workgroups(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  const std::string entry = pipeline_ ? pipeline_->entry : "?";
  encoder_.device_.note(fmt::format("dispatch {} {} {} {}", entry, x, y, z));
  if (encoder_.device_.fault(FakeOp::Dispatch, entry)) return;
  // This test comes before the general one so that a part that failed earlier does not raise a
  // second error here.
  if ((pipeline_ && !pipeline_->valid) || (group_ && group_->inert)) return;  // reported at creation
  if (!pipeline_ || !group_ || !group_->valid)
    return encoder_.device_.report({ErrorFilter::Validation, "Dispatch with an invalid pipeline or bind group"});
  // The limit holds for each axis by itself: 65535 passes, 65536 is reported and nothing is
  // recorded.
  if (x > 65535 || y > 65535 || z > 65535)
    return encoder_.device_.report({ErrorFilter::Validation, "Dispatch above 65535 workgroups"});
  Command c;
  // The entry name and buffer list are copied now, so setting another pipeline or group later in
  // the pass leaves this command as it is.
  c.dispatch = {entry, group_->buffers, x, y, z};
  encoder_.commands.push_back(std::move(c));
}

class FakeAdapter final : public Adapter {
 public:
  FakeAdapter(FakeAdapterSpec spec, std::shared_ptr<FakeInstance::Shared> shared)
      : spec_(std::move(spec)), shared_(std::move(shared)) {}
  AdapterInfo info() const override { return spec_.info; }
  std::expected<std::shared_ptr<Device>, std::string> request_device(std::string_view) override {
    std::lock_guard g(shared_->mutex);
    // The name is noted before the refusal is decided. With a first adapter that refuses and a
    // second that works, requested() gives both names and record(0) belongs to the second.
    shared_->requested.push_back(spec_.info.name);
    if (spec_.device_error) return std::unexpected(*spec_.device_error);
    auto record = std::make_shared<FakeRecord>();
    shared_->records.push_back(record);
    return std::make_shared<FakeDevice>(spec_, record);
  }

 private:
  FakeAdapterSpec spec_;
  std::shared_ptr<FakeInstance::Shared> shared_;
};

}  // namespace

FakeInstance::FakeInstance(std::vector<FakeAdapterSpec> specs)
    : shared_(std::make_shared<Shared>()), specs_(std::move(specs)) {}

std::vector<std::shared_ptr<Adapter>> FakeInstance::adapters() {
  std::vector<std::shared_ptr<Adapter>> out;
  // Each call makes new adapter objects, but all share one state, so requests through any of them
  // end up in the same lists.
  for (const auto& s : specs_) out.push_back(std::make_shared<FakeAdapter>(s, shared_));
  return out;
}

std::vector<std::string> FakeInstance::requested() const {
  std::lock_guard g(shared_->mutex);
  return shared_->requested;
}

std::shared_ptr<FakeRecord> FakeInstance::record(std::size_t i) const {
  std::lock_guard g(shared_->mutex);
  // `i` counts the devices that were created, not the adapters. An index past the end gives null.
  return i < shared_->records.size() ? shared_->records[i] : nullptr;
}

// An adapter that start_gpu_engine accepts unless it is a software one: it can compute, and its 8
// storage buffers clear the minimum of 7. Both size limits are 2^30 bytes. Tests change single
// fields from here.
FakeAdapterSpec fake_adapter(std::string name, DeviceType type, Backend backend) {
  FakeAdapterSpec s;
  s.info.name = std::move(name);
  s.info.device_type = type;
  s.info.backend = backend;
  s.info.compute = true;
  s.info.limits = {8, std::uint64_t{1} << 30, std::uint64_t{1} << 30};
  return s;
}

}  // namespace lq::gpu

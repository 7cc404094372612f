#pragma once
// A compute layer without a card, for tests: buffers are host memory, queued writes and copies
// take effect at submission, dispatches run an optional kernel stand-in, and a script injects
// failures (errors into the scopes, device loss, exceptions while recording, failed polls and
// maps, short mapped ranges) at chosen calls.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lq/gpu/layer.h"

namespace lq::gpu {

enum class FakeOp {
  CreateBuffer,
  CreateShader,
  CreatePipeline,
  CreateBindGroup,
  Write,
  Copy,
  Dispatch,
  Submit,
  Poll,
  Map
};

enum class FakeFault {
  Validation,   // a validation error with the fault's message
  OutOfMemory,  // an out-of-memory error with the fault's message
  DeviceLost,   // the device-lost callback fires ("Unknown", the message); polls fail from then on
  Throw,        // the call throws std::runtime_error(message)
  Fail,         // Poll: returns false; Map: the map callback reports failure
  ShortMap,     // Map: the mapped range is 4 bytes shorter than the buffer
};

struct FakeTrigger {
  FakeOp op;
  FakeFault fault;
  std::string message;
  std::string label{};  // only calls on this buffer/module/pipeline label count; empty: any
  int nth = 1;          // fires at the nth matching call (1-based); 0 at every one
};

struct FakeBufferData {
  std::string label;
  std::uint32_t usages = 0;
  std::vector<std::byte> bytes;
};

// A dispatch as the fake saw it: the pipeline's entry point, the bound buffers by binding, the grid.
struct FakeDispatch {
  std::string entry;
  std::vector<std::shared_ptr<FakeBufferData>> buffers;
  std::uint32_t x = 0, y = 0, z = 0;
};
using FakeKernel = std::function<void(const FakeDispatch&)>;

// What a fake device did, in call order.
struct FakeRecord {
  std::mutex mutex;
  std::vector<std::string> calls;  // "buffer plane 16", "pipeline light", "dispatch box_pass 1 1 1", ...
  std::vector<std::shared_ptr<FakeBufferData>> buffers;
  std::vector<FakeDispatch> dispatches;
  int submits = 0;
};

struct FakeAdapterSpec {
  AdapterInfo info;
  std::optional<std::string> device_error;  // request_device fails with this text
  std::vector<FakeTrigger> triggers;
  FakeKernel kernel;  // runs at submission for each dispatch, in order
};

class FakeInstance final : public Instance {
 public:
  explicit FakeInstance(std::vector<FakeAdapterSpec> specs);
  std::vector<std::shared_ptr<Adapter>> adapters() override;
  // The names of the adapters asked for a device, in order.
  std::vector<std::string> requested() const;
  // The record of the i-th device created.
  std::shared_ptr<FakeRecord> record(std::size_t i) const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  std::vector<FakeAdapterSpec> specs_;
};

// A fake adapter of a given kind with roomy limits.
FakeAdapterSpec fake_adapter(std::string name, DeviceType type, Backend backend = Backend::Vulkan);

}  // namespace lq::gpu

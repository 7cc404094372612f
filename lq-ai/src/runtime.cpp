// ONNX Runtime through its C interface: loading the library, the one environment, sessions and
// runs. Everything the runtime hands out is released by its owner here.
#include "lq/ai/runtime.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <system_error>

#include <fmt/format.h>
#include <onnxruntime_c_api.h>

#include "lq/core/numeric.h"

namespace lq::ai {
namespace {

namespace fs = std::filesystem;

// Wraps the C interface of ONNX Runtime behind sessions that take and return plain vectors. The
// library must be loaded first; that fills a process-wide function table which all later calls go
// through. Then the single environment is created, and sessions are built from it, each listing
// its inputs and outputs once at creation. Status objects are turned into strings, where empty
// means success, and handles are put into owning pointers soon after they are received so that
// early returns release them.
std::mutex g_load_mutex;
// Set once by a successful load and never cleared, so references returned by api() stay valid for
// the life of the process.
const OrtApi* g_api = nullptr;
std::string g_version;

const OrtApi& api() {
  lq::check(g_api != nullptr, "the AI runtime is not loaded");
  return *g_api;
}

// The status's message; the status is released. Empty for success.
std::string take_error(OrtStatus* status) {
  if (!status) return {};
  // The message belongs to the status, so it is copied before the status is released.
  std::string text = api().GetErrorMessage(status);
  api().ReleaseStatus(status);
  // Callers read an empty string as success, so a failure without a message must still get some
  // text.
  if (text.empty()) text = "unknown runtime error";
  return text;
}

// Returns from the enclosing function on failure, so it fits only functions whose result is a
// std::expected with a string error. Anything acquired earlier must already have an owner, or the
// early return would leak it.
#define LQ_ORT_TRY(call)                                  \
  do {                                                    \
    if (std::string e_ = take_error(call); !e_.empty()) { \
      return std::unexpected(std::move(e_));              \
    }                                                     \
  } while (0)

// One overload per handle type, because each has its own release function. A unique_ptr skips its
// deleter for null, so wrapping a null handle is harmless.
struct Releaser {
  void operator()(OrtSessionOptions* p) const { api().ReleaseSessionOptions(p); }
  void operator()(OrtSession* p) const { api().ReleaseSession(p); }
  void operator()(OrtValue* p) const { api().ReleaseValue(p); }
  void operator()(OrtMemoryInfo* p) const { api().ReleaseMemoryInfo(p); }
  void operator()(OrtTypeInfo* p) const { api().ReleaseTypeInfo(p); }
  void operator()(OrtTensorTypeAndShapeInfo* p) const { api().ReleaseTensorTypeAndShapeInfo(p); }
};
template <class T>
using Owned = std::unique_ptr<T, Releaser>;

// Reads the name, element type and dimensions of one model input or output. The type info stays
// the caller's to release.
std::expected<TensorInfo, std::string> describe(OrtTypeInfo* type_info, std::string name) {
  TensorInfo info;
  info.name = std::move(name);
  // Borrowed from type_info and valid only as long as that is, so it must not be released or put
  // into an Owned.
  const OrtTensorTypeAndShapeInfo* tensor = nullptr;
  LQ_ORT_TRY(api().CastTypeInfoToTensorInfo(type_info, &tensor));
  // The cast succeeds with a null result for non-tensor types such as sequences and maps; these
  // are still listed, just without type or dimensions.
  if (!tensor) {
    info.is_tensor = false;
    return info;
  }
  ONNXTensorElementDataType type{};
  LQ_ORT_TRY(api().GetTensorElementType(tensor, &type));
  info.element_type = static_cast<int>(type);
  std::size_t count = 0;
  LQ_ORT_TRY(api().GetDimensionsCount(tensor, &count));
  info.dims.resize(count);
  LQ_ORT_TRY(api().GetDimensions(tensor, info.dims.data(), count));
  return info;
}

// Describes the session's inputs or outputs in the runtime's index order, which the positions in
// later runs depend on. One failing entry fails the whole list.
std::expected<std::vector<TensorInfo>, std::string> list_tensors(OrtSession* session, bool inputs) {
  OrtAllocator* allocator = nullptr;
  LQ_ORT_TRY(api().GetAllocatorWithDefaultOptions(&allocator));
  std::size_t count = 0;
  LQ_ORT_TRY(inputs ? api().SessionGetInputCount(session, &count) : api().SessionGetOutputCount(session, &count));
  std::vector<TensorInfo> list;
  for (std::size_t i = 0; i < count; ++i) {
    char* raw = nullptr;
    LQ_ORT_TRY(inputs ? api().SessionGetInputName(session, i, allocator, &raw)
                      : api().SessionGetOutputName(session, i, allocator, &raw));
    std::string name = raw ? raw : "";
    // The name was allocated by the runtime and has been copied above, so it goes back to the same
    // allocator. A failure to free it does not spoil the listing and is ignored.
    if (raw) (void)take_error(api().AllocatorFree(allocator, raw));
    OrtTypeInfo* type_raw = nullptr;
    LQ_ORT_TRY(inputs ? api().SessionGetInputTypeInfo(session, i, &type_raw)
                      : api().SessionGetOutputTypeInfo(session, i, &type_raw));
    Owned<OrtTypeInfo> type(type_raw);
    auto info = describe(type.get(), std::move(name));
    if (!info) return std::unexpected(info.error());
    list.push_back(std::move(*info));
  }
  return list;
}

// Bytes per element, or 0 for types not handled here, which makes run_zeros prepare an empty
// buffer for them.
std::size_t element_size(int type) {
  switch (type) {
    case element::float32:
    case element::int32:
    case element::uint32: return 4;
    case element::int64:
    case element::uint64:
    case element::float64: return 8;
    case element::float16:
    case element::bfloat16:
    case element::int16:
    case element::uint16: return 2;
    case element::uint8:
    case element::int8:
    case element::boolean: return 1;
    default: return 0;
  }
}

// A loaded model that can be run repeatedly. It owns the runtime session and the descriptions of
// inputs and outputs, which are fixed at construction because the name pointers handed to each run
// refer to them.
class RuntimeSession final : public ModelSession {
 public:
  RuntimeSession(Owned<OrtSession> session, std::vector<TensorInfo> inputs, std::vector<TensorInfo> outputs)
      : session_(std::move(session)), inputs_(std::move(inputs)), outputs_(std::move(outputs)) {
    // These point into the strings of the member outputs_, not the moved-from parameter, so
    // outputs_ must not be resized or renamed afterwards.
    for (const auto& o : outputs_) output_names_.push_back(o.name.c_str());
  }
  const std::vector<TensorInfo>& inputs() const override { return inputs_; }
  const std::vector<TensorInfo>& outputs() const override { return outputs_; }

  // Feeds the values to the first input only and asks for all outputs. The stage in a failure
  // tells whether the tensor could not be made or the run itself failed. A problem reading one
  // output is stored in that output and does not fail the call.
  RunResult run(std::span<const std::int64_t> shape, std::span<const float> values) override {
    if (inputs_.empty()) return std::unexpected(RunFailure{RunFailure::Stage::tensor, "the model has no input"});
    auto tensor = make_tensor(element::float32, shape, values.data(), values.size_bytes());
    if (!tensor) return std::unexpected(RunFailure{RunFailure::Stage::tensor, tensor.error()});
    const char* input_name = inputs_[0].name.c_str();
    const OrtValue* input = tensor->get();
    // Null entries ask the runtime to allocate the outputs itself; they then have to be released
    // by this side.
    std::vector<OrtValue*> raw(output_names_.size(), nullptr);
    if (std::string e = take_error(api().Run(session_.get(), nullptr, &input_name, &input, 1, output_names_.data(),
                                             output_names_.size(), raw.data()));
        !e.empty())
      return std::unexpected(RunFailure{RunFailure::Stage::run, std::move(e)});
    std::vector<Owned<OrtValue>> owned;
    // All outputs get an owner before the first is read, so they are released even if copying one
    // throws.
    for (OrtValue* v : raw) owned.emplace_back(v);
    std::vector<RunOutput> outputs;
    for (std::size_t i = 0; i < owned.size(); ++i) outputs.push_back(read_output(outputs_[i].name, owned[i].get()));
    return outputs;
  }

  // Runs the model once with zero-filled inputs matched by name and throws the outputs away; only
  // success or the error text is reported.
  std::expected<void, std::string> run_zeros(std::span<const ZeroInput> inputs) override {
    // Tensors point into these buffers without copying, so the buffers must live until the run is
    // over. Growing the outer vector moves the inner ones but leaves their heap blocks where they
    // are, so earlier pointers hold.
    std::vector<std::vector<std::uint8_t>> buffers;
    std::vector<Owned<OrtValue>> values;
    std::vector<const OrtValue*> raw;
    std::vector<const char*> names;
    for (const auto& in : inputs) {
      std::size_t count = 1;
      // A negative dimension counts as 0. An empty shape is a scalar with count 1, and {1, 3, 4}
      // of float32 gives 12 elements or 48 bytes.
      for (const auto d : in.shape) count = lq::checked_mul(count, static_cast<std::size_t>(d < 0 ? 0 : d));
      buffers.emplace_back(lq::checked_mul(count, element_size(in.element_type)), std::uint8_t{0});
      auto t = make_tensor(in.element_type, in.shape, buffers.back().data(), buffers.back().size());
      if (!t) return std::unexpected(t.error());
      // The raw pointer is taken before the owner is moved; moving a unique_ptr does not change
      // the object it points to.
      raw.push_back(t->get());
      values.push_back(std::move(*t));
      names.push_back(in.name.c_str());
    }
    std::vector<OrtValue*> out(output_names_.size(), nullptr);
    std::string e = take_error(api().Run(session_.get(), nullptr, names.data(), raw.data(), raw.size(),
                                         output_names_.data(), output_names_.size(), out.data()));
    // Released before the error is looked at, so outputs produced by a failed run are freed too.
    for (OrtValue* v : out)
      if (v) api().ReleaseValue(v);
    if (!e.empty()) return std::unexpected(std::move(e));
    return {};
  }

 private:
  // Wraps existing memory as a tensor without copying, so the data must outlive the returned
  // value. The const_cast is there because the C interface takes a mutable pointer even for
  // inputs.
  static std::expected<Owned<OrtValue>, std::string> make_tensor(int type, std::span<const std::int64_t> shape,
                                                                 const void* data, std::size_t bytes) {
    OrtMemoryInfo* mi_raw = nullptr;
    LQ_ORT_TRY(api().CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &mi_raw));
    Owned<OrtMemoryInfo> mi(mi_raw);
    OrtValue* value = nullptr;
    LQ_ORT_TRY(api().CreateTensorWithDataAsOrtValue(mi.get(), const_cast<void*>(data), bytes, shape.data(),
                                                    shape.size(), static_cast<ONNXTensorElementDataType>(type),
                                                    &value));
    return Owned<OrtValue>(value);
  }

  // Copies one output into a plain float vector. The values start out as an error and are replaced
  // only on success, so each early return leaves a reason in them. The shape may be filled in even
  // when the values are an error.
  static RunOutput read_output(const std::string& name, OrtValue* value) {
    RunOutput out{name, {}, std::unexpected(std::string("output is missing"))};
    if (!value) return out;
    int is_tensor = 0;
    if (std::string e = take_error(api().IsTensor(value, &is_tensor)); !e.empty() || !is_tensor) {
      out.values = std::unexpected(e.empty() ? fmt::format("output {} is not a tensor", name) : e);
      return out;
    }
    OrtTensorTypeAndShapeInfo* info_raw = nullptr;
    if (std::string e = take_error(api().GetTensorTypeAndShape(value, &info_raw)); !e.empty()) {
      out.values = std::unexpected(e);
      return out;
    }
    Owned<OrtTensorTypeAndShapeInfo> info(info_raw);
    ONNXTensorElementDataType type{};
    std::size_t dims = 0, count = 0;
    std::string e = take_error(api().GetTensorElementType(info.get(), &type));
    // Each step runs only if those before it succeeded, so the first error text is the one kept.
    if (e.empty()) e = take_error(api().GetDimensionsCount(info.get(), &dims));
    if (e.empty()) {
      out.shape.resize(dims);
      e = take_error(api().GetDimensions(info.get(), out.shape.data(), dims));
    }
    if (e.empty()) e = take_error(api().GetTensorShapeElementCount(info.get(), &count));
    if (!e.empty()) {
      out.values = std::unexpected(e);
      return out;
    }
    // The buffer is read as 32-bit floats below, so any other element type, float16 included, has
    // to be turned away here.
    if (type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
      out.values = std::unexpected(
          fmt::format("output {} holds {} values, not Float32", name, element_type_name(static_cast<int>(type))));
      return out;
    }
    void* data = nullptr;
    if (std::string e2 = take_error(api().GetTensorMutableData(value, &data)); !e2.empty()) {
      out.values = std::unexpected(e2);
      return out;
    }
    const float* f = static_cast<const float*>(data);
    // The copy lets the result outlive the runtime's tensor. Null data yields an empty vector.
    out.values = std::vector<float>(f, f + (data ? count : 0));
    return out;
  }

  Owned<OrtSession> session_;
  std::vector<TensorInfo> inputs_;
  std::vector<TensorInfo> outputs_;
  std::vector<const char*> output_names_;
};

}  // namespace

// Holds the runtime's environment handle without releasing it; there is no destructor on purpose
// of the lifetime noted below.
class Environment {
 public:
  explicit Environment(OrtEnv* env) : env_(env) {}
  // Kept for the life of the process, like the runtime itself.
  OrtEnv* get() const { return env_; }

 private:
  OrtEnv* env_;
};

// Loads the library and fetches its function table, publishing it only once all steps have
// succeeded, so a failed attempt can be repeated. After a success, further calls return at once
// without looking at their path.
std::expected<void, std::string> load_runtime(const std::filesystem::path& library) {
  std::lock_guard lock(g_load_mutex);
  if (g_api) return {};
  // The C functions stop at the first zero character, so a path containing one would name a
  // different file.
  if (library.native().find('\0') != std::string::npos) return std::unexpected(std::string("invalid path"));
  std::error_code ec;
  // Fails for a missing file and yields an absolute path; given a bare file name, dlopen would
  // search the system's library directories instead.
  const fs::path canonical = fs::canonical(library, ec);
  if (ec) return std::unexpected(ec.message());
  // RTLD_NOW resolves symbols here, so a missing one shows up as a load error rather than during a
  // run. RTLD_LOCAL keeps the library's symbols out of the lookup of libraries loaded later.
  void* handle = dlopen(canonical.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* e = dlerror();
    return std::unexpected(std::string(e ? e : "the library could not be opened"));
  }
  using GetApiBase = const OrtApiBase* (*)();
  auto get_base = reinterpret_cast<GetApiBase>(dlsym(handle, "OrtGetApiBase"));
  const OrtApiBase* base = get_base ? get_base() : nullptr;
  if (!base) {
    dlclose(handle);
    return std::unexpected(std::string("not an ONNX Runtime library (no OrtGetApiBase)"));
  }
  const char* version = base->GetVersionString ? base->GetVersionString() : "";
  // Null when the loaded library is too old for the interface version this code was compiled
  // against.
  const OrtApi* found = base->GetApi(ORT_API_VERSION);
  if (!found) {
    dlclose(handle);
    return std::unexpected(
        fmt::format("ONNX Runtime {} does not offer interface version {}", version ? version : "?", ORT_API_VERSION));
  }
  // The library stays loaded for the life of the process.
  g_api = found;
  g_version = version ? version : "";
  return {};
}

// Takes the load mutex, which is not recursive, so it must not be called while that mutex is held.
bool runtime_loaded() {
  std::lock_guard lock(g_load_mutex);
  return g_api != nullptr;
}

std::string runtime_version() {
  std::lock_guard lock(g_load_mutex);
  return g_version;
}

// Names of the execution providers in the loaded library; any failure, including no library, gives
// an empty list.
std::vector<std::string> runtime_providers() {
  if (!runtime_loaded()) return {};
  char** names = nullptr;
  int count = 0;
  if (!take_error(api().GetAvailableProviders(&names, &count)).empty() || !names || count < 0) return {};
  // The strings are copied because the array is handed back to the runtime next.
  std::vector<std::string> out(names, names + count);
  (void)take_error(api().ReleaseAvailableProviders(names, count));
  return out;
}

bool runtime_has_card_route() {
  const auto providers = runtime_providers();
  return std::find(providers.begin(), providers.end(), "DmlExecutionProvider") != providers.end();
}

// Creates the environment on first use and shares it afterwards, so only the name given to the
// first successful call counts. A failure stores nothing, and the next call tries again.
std::expected<std::shared_ptr<Environment>, std::string> runtime_environment(const char* name) {
  static std::mutex m;
  static std::shared_ptr<Environment> env;
  std::lock_guard lock(m);
  if (env) return env;
  if (!runtime_loaded()) return std::unexpected(std::string("the AI runtime is not loaded"));
  OrtEnv* raw = nullptr;
  LQ_ORT_TRY(api().CreateEnv(ORT_LOGGING_LEVEL_ERROR, name, &raw));
  env = std::make_shared<Environment>(raw);
  return env;
}

// Builds a session from memory when bytes is given, otherwise from the file. The error stage
// separates trouble with the options from trouble with the model, the latter including failure to
// list its inputs and outputs.
std::expected<std::unique_ptr<ModelSession>, SessionError> create_runtime_session(
    Environment& env, const SessionConfig& config, const std::vector<std::uint8_t>* bytes,
    const std::filesystem::path& file) {
  const auto fail = [](SessionError::Stage stage, std::string text) {
    return std::unexpected(SessionError{stage, std::move(text)});
  };
  OrtSessionOptions* opts_raw = nullptr;
  if (auto e = take_error(api().CreateSessionOptions(&opts_raw)); !e.empty())
    return fail(SessionError::Stage::options, e);
  Owned<OrtSessionOptions> opts(opts_raw);
  if (config.device == SessionConfig::Device::directml) {
    static constexpr GraphOptimizationLevel kLevels[] = {ORT_DISABLE_ALL, ORT_ENABLE_BASIC, ORT_ENABLE_EXTENDED,
                                                         ORT_ENABLE_LAYOUT};
    // The DirectML provider does not support memory patterns or parallel execution, so both are
    // switched off before it is added.
    std::string e = take_error(api().DisableMemPattern(opts.get()));
    if (e.empty()) e = take_error(api().SetSessionExecutionMode(opts.get(), ORT_SEQUENTIAL));
    if (e.empty())
      e = take_error(api().SetSessionGraphOptimizationLevel(opts.get(), kLevels[std::min<int>(config.level, 3)]));
    if (e.empty()) {
      if (config.metacommands) {
        // Device options go through the provider's own interface, which this platform's
        // runtime does not carry.
        const void* provider = nullptr;
        (void)take_error(api().GetExecutionProviderApi("DML", ORT_API_VERSION, &provider));
        e = "DirectML is not supported in this build of ONNX Runtime";
      } else {
        // Keys and values are matched by position, and the count passed below must equal their
        // length.
        const char* keys[] = {"disable_metacommands", "performance_preference", "device_filter"};
        const char* values[] = {"true", "high_performance", "gpu"};
        e = take_error(api().SessionOptionsAppendExecutionProvider(opts.get(), "DML", keys, values, 3));
      }
    }
    if (!e.empty()) return fail(SessionError::Stage::options, e);
  } else if (config.threads > 0) {
    // A thread count of 0 leaves the runtime's default in place. The cap is applied before the
    // cast, so a huge count cannot overflow int.
    if (auto e = take_error(
            api().SetIntraOpNumThreads(opts.get(), static_cast<int>(std::min<std::size_t>(config.threads, 4096))));
        !e.empty())
      return fail(SessionError::Stage::options, e);
  }
  OrtSession* session_raw = nullptr;
  std::string e;
  if (bytes) {
    e = take_error(api().CreateSessionFromArray(env.get(), bytes->data(), bytes->size(), opts.get(), &session_raw));
  } else {
    if (file.native().find('\0') != std::string::npos) return fail(SessionError::Stage::model, "invalid path");
    std::error_code ec;
    // Checked first to give a clear message with the path. The error_code form does not throw, and
    // a failed lookup is reported as a missing file.
    if (!fs::exists(file, ec))
      return fail(SessionError::Stage::model, fmt::format("File at `{}` does not exist", file.string()));
    e = take_error(api().CreateSession(env.get(), file.c_str(), opts.get(), &session_raw));
  }
  if (!e.empty()) return fail(SessionError::Stage::model, e);
  // Owned before the listings, so the session is released if one of them fails.
  Owned<OrtSession> session(session_raw);
  auto inputs = list_tensors(session.get(), true);
  if (!inputs) return fail(SessionError::Stage::model, inputs.error());
  auto outputs = list_tensors(session.get(), false);
  if (!outputs) return fail(SessionError::Stage::model, outputs.error());
  return std::unique_ptr<ModelSession>(
      std::make_unique<RuntimeSession>(std::move(session), std::move(*inputs), std::move(*outputs)));
}

}  // namespace lq::ai

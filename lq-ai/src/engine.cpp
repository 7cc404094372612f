// The AI engine: runtime loading, the vision sessions and opening one model.
#include "lq/ai/engine.h"

#include <dlfcn.h>

#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "lq/ai/log.h"
#include "lq/ai/pack.h"

namespace lq::ai {
namespace {

namespace fs = std::filesystem;

// Builds an engine, either from model files or around a depth session that is already open, and
// opens single models for it. Creation runs in a fixed order: DirectML, the runtime, its
// environment, then the sessions. Engine models go through AiEngine::open, which hands over to a
// supplied opener or to open_session with its processor fallback. Depth is required, while a
// people or face model that fails is logged and left null.
std::unique_ptr<GuardedSession> guarded(AiSession session) {
  return std::make_unique<GuardedSession>(std::move(session));
}

// An optional vision model: opened when present, logged and left out when it fails.
std::unique_ptr<GuardedSession> open_optional(const AiEngine& engine, const ModelSource& source, bool use_gpu,
                                              std::string_view what) {
  if (!source.present()) return nullptr;
  auto session = engine.open(source, use_gpu, 3, true);
  if (!session) {
    log_line(fmt::format("[ai] {} unavailable: {}", what, session.error()));
    return nullptr;
  }
  return guarded(std::move(*session));
}

void copy_restore_sources(AiEngine& engine, const AiFiles& files) {
  // Copies sources without opening a model. The rows carry no label, so their order must match
  // whatever indexes the array.
  engine.restore_sources = {{{files.denoise, files.denoise16},
                             {files.sharpen, files.sharpen16},
                             {files.denoise_smooth, files.denoise_smooth16},
                             {files.detail, files.detail16}}};
}

std::size_t processor_threads() {
  const unsigned n = std::thread::hardware_concurrency();
  // hardware_concurrency may return 0 for "unknown"; passed on, that would select the runtime's
  // default instead of a set count.
  return n == 0 ? 4 : n;
}

}  // namespace

std::expected<AiSession, std::string> AiEngine::open(const ModelSource& source, bool gpu, std::uint8_t level,
                                                     bool metacommands) const {
  // The opener comes first because an engine from make_ai_engine has no environment to open with.
  if (opener) return opener(source, gpu, level, metacommands);
  if (!environment) return std::unexpected(std::string("AI runtime: no environment"));
  return open_session(*environment, source, gpu, level, metacommands);
}

void load_directml(const std::filesystem::path& runtime) {
  static std::once_flag once;
  const fs::path folder = runtime.parent_path();
  if (folder.empty()) return;
  std::error_code ec;
  const fs::path dll = folder / "DirectML.dll";
  // Checked outside call_once, so a call that finds no DLL does not use up the single attempt. A
  // failed dlopen does use it up.
  if (!fs::is_regular_file(dll, ec)) return;
  std::call_once(once, [&] {
    const fs::path canonical = fs::canonical(dll, ec);
    if (ec || !dlopen(canonical.c_str(), RTLD_NOW | RTLD_LOCAL))
      log_line(fmt::format("[ai] could not load {}", dll.string()));
  });
}

// Pack bytes are read once and serve both attempts. A graphics-card failure is logged and the
// processor tried, so callers must read the returned device to learn where the session runs.
std::expected<AiSession, std::string> open_session(Environment& env, const ModelSource& source, bool use_gpu,
                                                   std::uint8_t level, bool metacommands) {
  std::vector<std::uint8_t> bytes;
  const bool from_pack = source.kind == ModelSource::Kind::pack_entry;
  if (from_pack) {
    auto read = read_pack_entry(source.path, source.key);
    if (!read) return std::unexpected(read.error());
    bytes = std::move(*read);
  }
  const auto build = [&](const SessionConfig& config) -> std::expected<std::unique_ptr<ModelSession>, SessionError> {
    if (!from_pack && source.kind != ModelSource::Kind::model_file)
      return std::unexpected(SessionError{SessionError::Stage::model, "model pack not read"});
    // Null bytes make the runtime load from the path; for a pack entry the path names the whole
    // pack, so the bytes must be given.
    return create_runtime_session(env, config, from_pack ? &bytes : nullptr, source.path);
  };
  if (use_gpu) {
    SessionConfig gpu{SessionConfig::Device::directml, level, metacommands, 0};
    auto session = build(gpu);
    if (session) return AiSession{std::move(*session), std::string(kDeviceGpu)};
    log_line(fmt::format("[ai] DirectML unavailable for {}, using the CPU: {}", model_source_text(source),
                         session.error().text));
  }
  SessionConfig cpu{SessionConfig::Device::cpu, 3, true, processor_threads()};
  auto session = build(cpu);
  if (!session) {
    // A failure in the options stage has nothing to do with the model, so its text goes back
    // without the model's name.
    if (session.error().stage == SessionError::Stage::options) return std::unexpected(session.error().text);
    return std::unexpected(fmt::format("Could not load {}: {}", model_source_text(source), session.error().text));
  }
  return AiSession{std::move(*session), std::string(kDeviceCpu)};
}

std::expected<std::shared_ptr<AiEngine>, std::string> create_ai_engine(const AiFiles& files, bool use_gpu) {
  // Runs first so that the DirectML beside the runtime is already in the process when the runtime
  // library loads.
  load_directml(files.runtime);
  if (auto loaded = load_runtime(files.runtime); !loaded)
    return std::unexpected(
        fmt::format("Could not load the AI runtime ({}): {}", files.runtime.string(), loaded.error()));
  auto env = runtime_environment("orvantis");
  if (!env) return std::unexpected(fmt::format("AI runtime: {}", env.error()));
  auto engine = std::make_shared<AiEngine>();
  engine->environment = *env;
  engine->use_gpu = use_gpu;
  auto depth = engine->open(files.depth, use_gpu, 3, true);
  if (!depth) return std::unexpected(depth.error());
  // Taken before the session is moved away below. It reports the depth model's device; another
  // model may have fallen back to the processor by itself.
  engine->device = depth->device;
  engine->people = open_optional(*engine, files.people, use_gpu, "people model");
  engine->face = open_optional(*engine, files.face, use_gpu, "face model");
  // The detector is opened on the processor even when use_gpu is set.
  engine->face_detect = open_optional(*engine, files.face_detect, false, "face detector");
  copy_restore_sources(*engine, files);
  engine->depth = guarded(std::move(*depth));
  return engine;
}

// Leaves people, face and face_detect null and sets no environment, so later opens depend on the
// opener. The device is copied before depth is moved.
std::shared_ptr<AiEngine> make_ai_engine(AiSession depth, const AiFiles& files, bool use_gpu, SessionOpener opener) {
  auto engine = std::make_shared<AiEngine>();
  engine->use_gpu = use_gpu;
  engine->opener = std::move(opener);
  engine->device = depth.device;
  engine->depth = guarded(std::move(depth));
  copy_restore_sources(*engine, files);
  return engine;
}

}  // namespace lq::ai

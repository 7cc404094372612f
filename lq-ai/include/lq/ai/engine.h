#pragma once
// The AI engine: the loaded runtime, the vision models' sessions kept open for the run, and the
// restore models' sources with their slots.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lq/ai/files.h"
#include "lq/ai/runtime.h"
#include "lq/ai/session.h"
#include "lq/core/guarded.h"

namespace lq::ai {

inline constexpr std::string_view kDeviceGpu = "DirectML (graphics card)";
inline constexpr std::string_view kDeviceCpu = "CPU";

// One opened model and the device it runs on.
struct AiSession {
  std::unique_ptr<ModelSession> session;
  std::string device;
  bool on_cpu() const { return device == kDeviceCpu; }
};

// A restore kind's open session (or none) and the settings it was opened with.
struct RestoreSlotState {
  std::optional<AiSession> session;
  RestoreSettings settings;
};

using GuardedSession = lq::Guarded<AiSession>;

// Opens one model: `open_session` on the engine's environment, or a scripted stand-in in tests.
using SessionOpener = std::function<std::expected<AiSession, std::string>(const ModelSource& source, bool use_gpu,
                                                                          std::uint8_t level, bool metacommands)>;

struct AiEngine {
  std::unique_ptr<GuardedSession> people;
  std::unique_ptr<GuardedSession> face;
  std::unique_ptr<GuardedSession> face_detect;
  std::string device;
  // Per kind in index order: the 32-bit float model, then the 16-bit float model.
  std::array<std::array<ModelSource, 2>, 4> restore_sources;
  std::shared_ptr<Environment> environment;
  std::unique_ptr<GuardedSession> depth;
  std::array<lq::Guarded<RestoreSlotState>, 4> restore_slots;
  lq::Guarded<std::vector<RestoreKind>> recent_kinds;
  bool use_gpu = false;
  SessionOpener opener;

  std::expected<AiSession, std::string> open(const ModelSource& source, bool gpu, std::uint8_t level,
                                             bool metacommands) const;
  const ModelSource& fp32_source(RestoreKind kind) const { return restore_sources[index_of(kind)][0]; }
  const ModelSource& fp16_source(RestoreKind kind) const { return restore_sources[index_of(kind)][1]; }
};

// Loads the runtime from `files.runtime`, takes the process's environment and opens the vision
// models (depth required; the others logged and left out when they fail).
std::expected<std::shared_ptr<AiEngine>, std::string> create_ai_engine(const AiFiles& files, bool use_gpu);
// Opens one model, on the graphics card when asked and possible, else on the processor.
std::expected<AiSession, std::string> open_session(Environment& env, const ModelSource& source, bool use_gpu,
                                                   std::uint8_t level, bool metacommands);
// Loads the graphics-card library beside the runtime when present ("DirectML.dll", which this
// platform cannot load: a failure is logged and nothing else happens). The process's library
// search path is never changed.
void load_directml(const std::filesystem::path& runtime);
// An engine around sessions made elsewhere (tests and tools): no runtime needed.
std::shared_ptr<AiEngine> make_ai_engine(AiSession depth, const AiFiles& files, bool use_gpu, SessionOpener opener);

}  // namespace lq::ai

#pragma once
// ONNX Runtime, loaded once per process from an absolute path, and its one environment.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "lq/ai/session.h"

namespace lq::ai {

// Loads the runtime library (by its canonical absolute path, never through the search path) and
// checks that it offers the interface version we were built for. Later calls return at once
// with the first outcome's success; a failed load may be retried with another path.
std::expected<void, std::string> load_runtime(const std::filesystem::path& library);
bool runtime_loaded();
// The runtime's version text ("1.30.0"); empty before it is loaded.
std::string runtime_version();

// The execution providers the loaded runtime was built with ("CPUExecutionProvider", ...); none
// before it is loaded or when it cannot say.
std::vector<std::string> runtime_providers();
// Whether the loaded runtime has a graphics-card route at all: the DirectML provider
// ("DmlExecutionProvider") is among its providers.
bool runtime_has_card_route();

// The process's one runtime environment. The first call creates it with `name`; every later call
// returns the same environment, so a failed engine start leaves AI usable.
class Environment;
std::expected<std::shared_ptr<Environment>, std::string> runtime_environment(const char* name);

// How a runtime session is configured before its model is loaded.
struct SessionConfig {
  enum class Device { cpu, directml };
  Device device = Device::cpu;
  std::uint8_t level = 3;    // graphics card: 0 disable all .. 3 layout
  bool metacommands = true;  // graphics card: through the provider interface
  std::size_t threads = 0;   // processor: intra-op threads (0: the runtime's default)
};

// Options made, then the model loaded from bytes (when given) or the file. Errors are the
// runtime's texts, tagged by the step that failed.
struct SessionError {
  enum class Stage { options, model };
  Stage stage = Stage::model;
  std::string text;
};
std::expected<std::unique_ptr<ModelSession>, SessionError> create_runtime_session(
    Environment& env, const SessionConfig& config, const std::vector<std::uint8_t>* bytes,
    const std::filesystem::path& file);

}  // namespace lq::ai

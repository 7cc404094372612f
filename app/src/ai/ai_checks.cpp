// The diagnostic checks of the command-line modes, on the AI runtime of a given folder.
#include <fmt/format.h>

#include <array>

#include "lq/ai/engine.h"
#include "lq/ai/files.h"
#include "lq/ai/gpu_check.h"
#include "lq/app/ai/ai_checks.h"

namespace lq::app {

// Fills a table of callbacks that hold no state of their own. Each one takes its folder as an
// argument, so a check can look at a runtime other than the one the running program uses.
AiChecks ai_runtime_checks() {
  AiChecks checks;
  checks.ai_files_found = [](const std::filesystem::path& folder) { return lq::ai::find_ai_files(folder).has_value(); };
  // Builds a fresh engine for each call and turns the first step that fails into the error text,
  // so nothing reaches the graphics check without files and an engine.
  checks.check_restore_on_gpu = [](const std::filesystem::path& folder, std::size_t tool,
                                   std::uint32_t skip) -> std::expected<GpuRestoreChoice, std::string> {
    // `tool` is used as an index into `kRestoreKinds` below, so it must be bounded first.
    if (tool >= lq::ai::kRestoreKinds.size()) return std::unexpected(fmt::format("unknown AI tool {}", tool));
    const auto files = lq::ai::find_ai_files(folder);
    if (!files) return std::unexpected(fmt::format("no AI files in {}", folder.string()));
    auto engine = lq::ai::create_ai_engine(*files, true);
    if (!engine) return std::unexpected(std::move(engine.error()));
    auto setting = lq::ai::check_restore_on_gpu(**engine, lq::ai::kRestoreKinds[tool], skip);
    if (!setting) return std::unexpected(std::move(setting.error()));
    // Filled by position: level comes first here, while `RestoreSettings` takes it last.
    return GpuRestoreChoice{setting->level, setting->fp16, setting->metacommands};
  };
  checks.self_check_models = [](const std::filesystem::path& runtime,
                                const std::filesystem::path& models) -> std::expected<std::string, std::string> {
    static constexpr std::array<std::uint8_t, 2> kLevels{3, 0};
    return lq::ai::self_check_models(runtime, models, kLevels);
  };
  return checks;
}

}  // namespace lq::app

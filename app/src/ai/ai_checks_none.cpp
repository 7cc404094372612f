// No AI runtime is part of this build yet: no folder holds AI files it can use, and neither the
// graphics-card check nor the model self-check can run.
#include "lq/app/ai/ai_checks.h"

#include "lq/app/dispatch/commands.h"

namespace lq::app {

AiChecks ai_runtime_checks() {
  AiChecks checks;
  checks.ai_files_found = [](const std::filesystem::path&) { return false; };
  checks.check_restore_on_gpu = [](const std::filesystem::path&, std::size_t,
                                   std::uint32_t) -> std::expected<GpuRestoreChoice, std::string> {
    return std::unexpected(not_available_text("The AI runtime"));
  };
  checks.self_check_models = [](const std::filesystem::path&,
                                const std::filesystem::path&) -> std::expected<std::string, std::string> {
    return std::unexpected(not_available_text("The AI runtime"));
  };
  return checks;
}

}  // namespace lq::app

// The automatic tone step is not part of this build yet.
#include "lq/app/render/engine_access.h"

#include "lq/app/dispatch/commands.h"

namespace lq::app {

std::expected<lq::core::StepDto, std::string> auto_tone_step(AiState*, const Document&, bool) {
  return std::unexpected(not_available_text("Automatic tone"));
}

}  // namespace lq::app

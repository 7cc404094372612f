// No AI runtime is part of this build yet: nothing can have loaded it.
#include "lq/app/core/state.h"

namespace lq::app {

bool ai_engine_loaded(const AiState*) { return false; }

}  // namespace lq::app

#pragma once
// The AI tool panel's noise reading: the open photo's noise level and the denoise strength and
// sharpness proposed for it, measured once per photo.
#include <string>

#include "lq/app/core/document.h"
#include "lq/app/core/state.h"
#include "lq/app/reply/outcome.h"

namespace lq::app {

// {"sigma": level of 0..255 or null, "strength": s, "sharpness": s} for a measured level.
std::string noise_level_json(float sigma);
// `ai_noise_level`: the cached measurement of `document`, or a new one on its photo before any AI
// tool ("[ai] noise level {:.2f} of 255 ({} ms)"), stored for the next question.
Outcome ai_noise_level_task(AppState& state, const Document& document);

}  // namespace lq::app

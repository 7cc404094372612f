#pragma once
// Command bodies of the analysis group: automatic tone, dust spots, the water line, the AI
// analysis, the face status and automatic beauty. Each works on the document's proxy and
// changes nothing in the document but the AI maps it keeps for reuse.
#include "lq/app/dispatch/commands.h"
#include "lq/app/core/document.h"
#include "lq/app/core/state.h"

namespace lq::app {

// `auto_basic`: {"scene": word, "values": {key: number, ...}}. AI maps are used when the
// analysis gives them; its failure is not an error here.
Outcome auto_basic_task(const Document& document, AiState* ai, bool gpu_allowed);
// `find_dust`: the packed spot numbers in the detector's order.
Outcome find_dust_task(const Document& document);
// `find_waterline`: null or [position, score].
Outcome find_waterline_task(const Document& document);
// `ai_analyse`: {"ms", "device", "cached"}, or the analysis' error text.
Outcome ai_analyse_task(const Document& document, AiState* ai, bool gpu_allowed, bool depth, bool people);
// `face_status`: "points", "skin" or "none", or the analysis' error text.
Outcome face_status_task(const Document& document, AiState* ai, bool gpu_allowed);
// `auto_beauty`: null without a face, else {"effects": [[id, {name: number}], ...], "notes": [...]}.
Outcome auto_beauty_task(const Document& document, AiState* ai, bool gpu_allowed, double strength);

}  // namespace lq::app

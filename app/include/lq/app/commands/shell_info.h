#pragma once
// Command bodies of the shell and information group: folders and web pages, notices, the AI
// tool status, the GPU status, the update check and the diagnostics report.
#include <string>
#include <string_view>

#include "lq/app/ai/ai_tools.h"
#include "lq/app/reply/outcome.h"
#include "lq/app/core/state.h"

namespace lq::app {

// The maker's web site (`open_website`): base address, ending in "/", and its domain name.
inline constexpr std::string_view kWebsiteBase = "https://lumaquill.app/";
inline constexpr std::string_view kWebsiteDomain = "lumaquill.app";

Outcome open_folder(const std::string& folder);
Outcome open_website(const std::string& page);
Outcome third_party_notices();
// The AI tool's state (`ai_restore_status`) for `doc` (null: no photo). Looks at the AI files.
Outcome ai_restore_status(AiState* ai, const Document* doc, RestoreKind kind);
Outcome gpu_status(AppState& state);
// The blocking work of `check_update`: the release record or null, never an error.
Outcome check_update_body();
// The blocking work of `diagnostics`, given what the shared state told.
struct DiagnosticsInput;
DiagnosticsInput gather_diagnostics(AppState& state);
Outcome diagnostics_body(const DiagnosticsInput& input);

}  // namespace lq::app

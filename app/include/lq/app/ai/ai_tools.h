#pragma once
// The AI restoration tools as the page sees them: their kinds and the state of one tool for the
// open photo.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lq/app/core/state.h"
#include "lq/app/reply/json_writer.h"
#include "lq/ai/files.h"

namespace lq::app {

using lq::ai::kRestoreKinds;
using lq::ai::parse_restore_kind;
using lq::ai::restore_kind_text;
using lq::ai::RestoreKind;

// The strength a tool starts with: 0.6, 0.7, 0.6, 0.5.
double default_restore_strength(RestoreKind kind);
inline constexpr double kDefaultRestoreSharpness = 0.6;

// How an AI tool's result was made: its run time, device, tiles and size.
struct AiRunInfo {
  double seconds = 0.0;
  std::string device;
  std::uint64_t tiles = 0;
  double megapixels = 0.0;
};

// The state of one AI tool for the open photo, as the page shows it.
struct AiToolStatus {
  bool available = false;
  bool applied = false;
  double strength = 0.0;
  double sharpness = 0.0;
  std::optional<std::string> model;
  std::optional<AiRunInfo> info;
  bool area = false;
};

void write_ai_run_info(JsonWriter& w, const AiRunInfo& info);
void write_ai_tool_status(JsonWriter& w, const AiToolStatus& status);
std::string ai_tool_status_json(const AiToolStatus& status);

// One applied result of an AI restore layer slot.
struct AiSlotResult {
  RestoreKind kind = RestoreKind::denoise;
  double strength = 0.0;
  double sharpness = 0.0;
  AiRunInfo info;
};

// The tool state of `kind` for the open photo; with no photo, a tool not applied with its
// default settings. Never fails. Looks at the AI files (whether the model is there), which may be
// on a share: never on the window's thread.
AiToolStatus plan_ai_tool(AppState& state, RestoreKind kind);
// The same for `doc` (null: no photo).
AiToolStatus plan_ai_tool(AiState* ai, const Document* doc, RestoreKind kind);

// The AI tools whose results are part of a photo: "denoise" (either denoise model), "sharpen",
// "detail", in that order, each when its slot holds a result.
std::vector<std::string> used_ai_tools(const std::optional<std::shared_ptr<const AiRestoreLayers>>& layers);
// The recorded edit with its "aiTools" member set to `tools` (removed when `tools` is empty),
// written back as compact JSON with every object's members sorted by name. A text that is not a
// JSON object comes back unchanged; none stays none.
std::optional<std::string> set_edit_ai_tools(const std::optional<std::string>& edit,
                                             const std::vector<std::string>& tools);

}  // namespace lq::app

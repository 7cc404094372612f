/*
 * Describes the AI restore tools of the open document and writes that description as JSON. A
 * status starts from the tool's defaults and is overwritten by what the document's layers hold, so
 * it is complete even with no document or no engine. The names of the tools in use can also be put
 * into the text of an edit.
 */
#include "lq/app/ai/ai_tools.h"

#include "lq/app/ai/ai_state.h"
#include "lq/app/ai/restore_layers.h"
#include "lq/app/core/guards.h"
#include "lq/core/json.h"

namespace lq::app {

void write_ai_run_info(JsonWriter& w, const AiRunInfo& info) {
  w.begin_object().key("seconds").float_number(info.seconds).key("device").string(info.device);
  w.key("tiles").unsigned_number(info.tiles).key("megapixels").float_number(info.megapixels).end_object();
}

void write_ai_tool_status(JsonWriter& w, const AiToolStatus& s) {
  w.begin_object().key("available").boolean(s.available).key("applied").boolean(s.applied);
  w.key("strength").float_number(s.strength).key("sharpness").float_number(s.sharpness);
  w.key("model").optional_string(s.model).key("info");
  if (s.info) write_ai_run_info(w, *s.info);
  else w.null();
  w.key("area").boolean(s.area).end_object();
}

std::string ai_tool_status_json(const AiToolStatus& status) {
  JsonWriter w;
  write_ai_tool_status(w, status);
  return w.take();
}

// Both denoise kinds fall to the default of 0.6.
double default_restore_strength(RestoreKind kind) {
  switch (kind) {
    case RestoreKind::sharpen: return 0.7;
    case RestoreKind::detail: return 0.5;
    default: return 0.6;
  }
}

// A missing document is not an error here: the status then carries availability and defaults.
AiToolStatus plan_ai_tool(AppState& state, RestoreKind kind) {
  const auto doc = require_document(state);
  return plan_ai_tool(state.ai.get(), doc ? doc->get() : nullptr, kind);
}

AiToolStatus plan_ai_tool(AiState* ai, const Document* doc, RestoreKind kind) {
  AiToolStatus status;
  status.available = restore_model_available(ai, kind);
  status.strength = default_restore_strength(kind);
  status.sharpness = kDefaultRestoreSharpness;
  if (doc == nullptr) return status;
  const auto& slot = doc->ai_layers;
  if (!slot || !*slot) return status;
  const AiRestoreLayers& layers = **slot;
  // Set before the result is looked for, so an area is reported even when the tool has no result.
  status.area = ai_layer_has_area(layers, kind);
  if (const auto result = ai_layer_result(layers, kind)) {
    status.applied = true;
    status.strength = result->strength;
    status.sharpness = result->sharpness;
    // Named after the kind stored in the result, not the kind asked for.
    status.model = std::string(restore_kind_text(result->kind));
    status.info = result->info;
  }
  return status;
}

std::vector<std::string> used_ai_tools(const std::optional<std::shared_ptr<const AiRestoreLayers>>& layers) {
  std::vector<std::string> tools;
  if (!layers || !*layers) return tools;
  // This fixed order is the order of the names in the list, whatever order the tools were applied
  // in.
  for (RestoreKind kind : {RestoreKind::denoise, RestoreKind::sharpen, RestoreKind::detail})
    if (ai_layer_result(**layers, kind)) tools.emplace_back(restore_kind_text(kind));
  return tools;
}

// No edit stays no edit, and text that is not a JSON object comes back unchanged. Otherwise
// "aiTools" is replaced whole, or removed when `tools` is empty: {"b":1,"a":2} with the one tool
// "x" becomes {"a":2,"aiTools":["x"],"b":1}. Invalid UTF-8 is replaced in the output rather than
// making `dump` throw.
std::optional<std::string> set_edit_ai_tools(const std::optional<std::string>& edit,
                                             const std::vector<std::string>& tools) {
  if (!edit) return std::nullopt;
  auto parsed = lq::parse_json_strict(*edit);
  if (!parsed || !parsed->is_object()) return edit;
  if (tools.empty()) parsed->erase("aiTools");
  else (*parsed)["aiTools"] = tools;
  // Objects keep their members in a sorted map, so the text comes out sorted by name.
  return parsed->dump(-1, ' ', false, lq::Json::error_handler_t::replace);
}

}  // namespace lq::app

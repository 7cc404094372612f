/*
 * Answers small requests from the interface: opening a folder or a website page on the desktop,
 * and reporting notices, AI tools, graphics, updates and diagnostics as JSON. A failure travels
 * back as error text, and a command with nothing to report succeeds with JSON null. Diagnostics
 * take two steps: gather_diagnostics copies what it needs out of the shared AppState, and
 * diagnostics_body builds the report from that input alone.
 */
#include "lq/app/commands/shell_info.h"

#include <fmt/format.h>

#include <system_error>

#include "lq/app/ai/ai_tools.h"
#include "lq/app/commands/ai_restore.h"
#include "lq/app/info/diagnostics.h"
#include "lq/app/gpu/gpu_access.h"
#include "lq/app/platform/folders.h"
#include "lq/app/gpu/gpu_state.h"
#include "lq/app/core/guards.h"
#include "lq/app/platform/main_window.h"
#include "lq/app/info/notices.h"
#include "lq/app/platform/open_uri.h"
#include "lq/app/info/update_check.h"

namespace lq::app {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kLongestPage = 80;

bool page_character(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  // Anything else is refused, '%', ':', '@' and spaces among them, so a page cannot carry a
  // percent escape.
  return std::string_view("#&-./=?_").find(c) != std::string_view::npos;
}

}  // namespace

Outcome open_folder(const std::string& folder) {
  std::error_code ec;
  // The NUL test comes first because a file system call stops at that byte and would check a
  // shorter path than the one given. With ec, a failed lookup counts as no folder instead of
  // throwing.
  const bool is_folder = folder.find('\0') == std::string::npos && !folder.empty() && fs::is_directory(folder, ec);
  if (!is_folder) return std::unexpected(fmt::format("Not a folder: {}", folder));
  auto uri = folder_uri(folder);
  if (!uri) return std::unexpected(uri.error());
  if (auto opened = open_uri(*uri); !opened) return std::unexpected(opened.error());
  return json_null();
}

Outcome open_website(const std::string& page) {
  for (char c : page)
    if (!page_character(c)) return std::unexpected(fmt::format("Not a page of {}", kWebsiteDomain));
  // The limit counts leading slashes too, which are dropped only afterwards: "//help" is measured
  // as 6 characters and appended to the base as "help". An empty page opens the base itself.
  if (page.size() > kLongestPage) return std::unexpected(fmt::format("Not a page of {}", kWebsiteDomain));
  std::string_view rest = page;
  while (rest.starts_with('/')) rest.remove_prefix(1);
  const std::string address = fmt::format("{}{}", kWebsiteBase, rest);
  // A window kept on top would cover the browser. It is not put back on top here, even when
  // opening fails.
  if (auto window = main_window()) window->set_always_on_top(false);
  if (auto opened = open_uri(address); !opened) return std::unexpected(opened.error());
  return json_null();
}

Outcome third_party_notices() {
  auto notices = read_notices();
  if (!notices) return std::unexpected(notices.error());
  JsonWriter w;
  w.begin_array();
  for (const auto& [name, text] : *notices) w.begin_array().string(name).string(text).end_array();
  w.end_array();
  return JsonText{w.take()};
}

Outcome ai_restore_status(AiState* ai, const Document* doc, RestoreKind kind) {
  return JsonText{ai_tool_status_json(plan_ai_tool(ai, doc, kind))};
}

Outcome gpu_status(AppState& state) {
  // With no GPU state the test is skipped and gpu_status_json receives a null pointer.
  if (state.gpu && state.gpu->fields.poisoned()) return std::unexpected(std::string(kInternalStateError));
  return JsonText{gpu_status_json(state.gpu.get())};
}

Outcome check_update_body() { return JsonText{update_info_json(check_update())}; }

DiagnosticsInput gather_diagnostics(AppState& state) {
  DiagnosticsInput input;
  input.version = kProductVersion;
  // With exceptions off, text that does not parse reaches graphics_summary as a discarded value
  // instead of throwing.
  input.graphics = graphics_summary(Json::parse(gpu_status_json(state.gpu.get()), nullptr, false));
  for (RestoreKind kind : kRestoreKinds)
    input.ai_models.emplace_back(std::string(restore_kind_text(kind)), restore_model_available(state.ai.get(), kind));
  return input;
}

Outcome diagnostics_body(const DiagnosticsInput& input) {
  JsonWriter w;
  w.string(diagnostics_report(input));
  return JsonText{w.take()};
}

}  // namespace lq::app

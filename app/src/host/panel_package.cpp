/*
 * Installs the shipped Photoshop plugin package and reports which version of it is present. Both
 * tasks look up Adobe's command-line installer agent first. Installing runs the agent and, when it
 * is absent or exits with a failure, hands the package to the desktop's opener instead. The state
 * query runs the agent's listing, finds the plugin's line in it and compares the version there
 * with the program's own. The result is a small state record that can be turned into JSON.
 */
#include "lq/app/host/panel_package.h"

#include <fmt/format.h>

#include <cerrno>

#include "lq/app/core/startup.h"
#include "lq/app/reply/json_writer.h"
#include "lq/app/host/filter_plugin.h"
#include "lq/app/host/host_system.h"
#include "lq/app/platform/folders.h"
#include "lq/app/platform/process.h"
#include "lq/app/platform/unicode.h"
#include "lq/app/text.h"
#include "lq/core/files/os_error.h"

namespace lq::app {
namespace fs = std::filesystem;

namespace {

constexpr const char* kAgentName = "UnifiedPluginInstallerAgent";

// The error-code overload makes a path that cannot be examined count as no file instead of
// throwing.
bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An empty run leaves at the first test, which keeps front() and back() defined. "1.2.3" passes;
// "7", ".5", "7." and "1..2" do not.
bool dotted(std::string_view run) {
  if (run.find('.') == std::string_view::npos) return false;
  if (run.front() == '.' || run.back() == '.') return false;
  return run.find("..") == std::string_view::npos;
}

}  // namespace

std::optional<fs::path> installer_agent_path() {
  // The agent's folder and the program inside it share one name, hence the repeated last part.
  const fs::path at = common_files_folder() / "Adobe" / "Adobe Desktop Common" / "RemoteComponents" / "UPI" /
                      kAgentName / kAgentName;
  if (is_file(at)) return at;
  return find_program(kAgentName);
}

std::expected<fs::path, std::string> find_panel_package(const std::expected<fs::path, std::string>& resources) {
  return find_shipped_file(resources, fs::path("plugin") / "Lumaquill.ccx",
                           "The Photoshop plugin package is missing ({}). Reinstall Lumaquill.");
}

// Gives "installed" when the agent finished the work and "opened" when the package was only handed
// to the desktop, where the user still has to complete it. An agent that cannot be started is an
// error at once, with no fallback to the opener.
std::expected<std::string, std::string> install_panel_package(const fs::path& package) {
  if (const auto agent = installer_agent_path()) {
    auto ran = run_program({agent->string(), "/install", package.string()});
    if (!ran) return std::unexpected(fmt::format("Adobe's plugin installer did not start: {}", ran.error()));
    const std::string output = utf8_lossy(ran->out) + utf8_lossy(ran->err);
    const std::string code = ran->exit_code ? fmt::format("Some({})", *ran->exit_code) : "None";
    log_line(fmt::format("[plugin] {} /install → {}: {}", agent->string(), code, trim(output)));
    // An empty exit code does not equal 0, so an agent that ended without one also falls through
    // to the opener.
    if (ran->exit_code == 0) return std::string("installed");
  }
  const auto opener = find_program("xdg-open");
  if (!opener)
    return std::unexpected(fmt::format("Could not open {}: {}", package.string(), core::os_error_text(ENOENT)));
  if (auto started = start_program({opener->string(), fs::absolute(package).string()}); !started)
    return std::unexpected(fmt::format("Could not open {}: {}", package.string(), started.error()));
  return std::string("opened");
}

// Walks over the runs of digits and dots and returns the first that forms a dotted number. In
// "Plugin 2 v1.4.0" the run "2" has no dot and is passed over, so the answer is "1.4.0".
std::optional<std::string> find_dotted_version(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size()) {
    if (!is_digit(line[i]) && line[i] != '.') {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < line.size() && (is_digit(line[end]) || line[end] == '.')) ++end;
    const std::string_view run = line.substr(i, end - i);
    if (dotted(run)) return std::string(run);
    i = end;
  }
  return std::nullopt;
}

PanelState listing_state(std::string_view listing, std::string_view own) {
  // An empty listing proves nothing about the plugin, so it is "unknown" and not "missing".
  if (trim(listing).empty()) return {"unknown", std::nullopt};
  while (true) {
    const std::size_t nl = listing.find('\n');
    std::string_view line = listing.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string lower = ascii_lower(line);
    if (lower.find("lumaquill") != std::string::npos) {
      auto version = find_dotted_version(line);
      if (!version) return {"installed", std::nullopt};
      // The added dot makes the prefix end at a whole part: a listed "1.4" matches an own version
      // "1.4.2" but not "1.40.0".
      const bool same = *version == own || (own.starts_with(*version + "."));
      return {same ? "installed" : "outdated", std::move(version)};
    }
    // The last line has no newline after it and has just been searched, so the plugin is not in
    // the listing.
    if (nl == std::string_view::npos) return {"missing", std::nullopt};
    listing.remove_prefix(nl + 1);
  }
}

PanelState panel_package_state() {
  const auto agent = installer_agent_path();
  if (!agent) return {"unknown", std::nullopt};
  auto ran = run_program({agent->string(), "/list", "all"});
  if (!ran) return {"unknown", std::nullopt};
  return listing_state(utf8_lossy(ran->out) + utf8_lossy(ran->err), kProductVersion);
}

std::string plugin_state_json(const PanelState& state) {
  JsonWriter w;
  w.begin_object().key("state").string(state.state).key("version").optional_string(state.version).end_object();
  return w.take();
}

}  // namespace lq::app

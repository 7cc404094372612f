#pragma once
// The Photoshop panel package installer: the shipped "Lumaquill.ccx" is handed to the host
// vendor's plug-in installer agent, or opened with the program the desktop associates with it;
// the agent's listing tells the panel's state.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lq::app {

// The agent: "Adobe/Adobe Desktop Common/RemoteComponents/UPI/UnifiedPluginInstallerAgent/
// UnifiedPluginInstallerAgent" inside `common_files_folder` when that is a file, else the program
// of that name on PATH; none when neither exists.
std::optional<std::filesystem::path> installer_agent_path();

// "plugin/Lumaquill.ccx" inside the resource folder, else inside the current folder; else "The
// Photoshop plugin package is missing ({}). Reinstall Lumaquill." with the path tried last.
std::expected<std::filesystem::path, std::string> find_panel_package(
    const std::expected<std::filesystem::path, std::string>& resources);
// The agent's "/install" ("installed" on exit code 0, logged "[plugin] ..."); when it is absent
// or refuses, the package is opened with the desktop's program for it ("xdg-open", not waited
// for): "opened". Otherwise the failure's text.
std::expected<std::string, std::string> install_panel_package(const std::filesystem::path& package);

// The panel's state and the version the agent lists.
struct PanelState {
  std::string_view state;  // "installed", "outdated", "missing", "unknown"
  std::optional<std::string> version;
};
// The first run of digits and dots with at least one dot and no empty part ("1.2", "2024.1.0").
std::optional<std::string> find_dotted_version(std::string_view line);
// The state an agent listing gives against the program's version `own`.
PanelState listing_state(std::string_view listing, std::string_view own);
// Runs the agent's "/list all" and reads it; "unknown" when the agent is absent or silent.
PanelState panel_package_state();
// {"state": ..., "version": text or null}
std::string plugin_state_json(const PanelState& state);

}  // namespace lq::app

#pragma once
// The Photoshop Filter plug-in installer: where the shipped "Lumaquill.8bf" is, where Photoshop
// loads it from, how the two copies compare, and the install itself.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "lq/app/host/host_system.h"

namespace lq::app {

inline constexpr const char* kCloseFirst =
    "Close Photoshop, then click Install again (Photoshop keeps the old Filter plug-in open).";

// `relative` inside the resource folder when it is a file, else inside the current folder when
// it is a file there; else `missing` with the path tried in the current folder for its "{}".
std::expected<std::filesystem::path, std::string> find_shipped_file(
    const std::expected<std::filesystem::path, std::string>& resources, const std::filesystem::path& relative,
    std::string_view missing);
// "plugin/filter/Lumaquill.8bf" inside the resource folder when it is a file, else inside the
// current folder when it is a file there; else "The Filter plug-in is missing ({}). Reinstall
// Lumaquill." with the path tried in the current folder.
std::expected<std::filesystem::path, std::string> find_plugin_package(
    const std::expected<std::filesystem::path, std::string>& resources);
// "Adobe/Plug-Ins/CC/Lumaquill.8bf" inside `common_files_folder`.
std::filesystem::path plugins_folder();
// "installed" (identical bytes), "outdated" (different), "missing" (the installed copy cannot be
// read) or "unavailable" (the shipped file cannot be read).
std::string_view compare_plugin_file(const std::filesystem::path& shipped, const std::filesystem::path& installed);
// "already" when identical to begin with, else the copy (refused while Photoshop holds an older
// copy open) and "installed" when identical afterwards; otherwise the failure's text.
std::expected<std::string, std::string> install_filter_plugin_file(const std::filesystem::path& shipped,
                                                                   const std::filesystem::path& installed,
                                                                   const InstallerSystem& system);
// The `filter_plugin_state` reply: "unavailable" when the shipped file cannot be found.
std::string_view filter_plugin_state(const std::expected<std::filesystem::path, std::string>& resources);

}  // namespace lq::app

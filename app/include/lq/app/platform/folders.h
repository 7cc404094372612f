#pragma once
// Known folders of the user. The variables LOCALAPPDATA, APPDATA and TMP/TEMP are honoured when
// set; otherwise the XDG folders are used. Folders the program creates for itself are private
// to the user (mode 0700).
#include <expected>
#include <filesystem>
#include <string>

namespace lq::app {

inline constexpr const char* kProductName = "Lumaquill";
inline constexpr const char* kProductVersion = "0.1.163";
// Names the application data folder; must stay the same from one release to the next.
inline constexpr const char* kAppIdentifier = "com.quorvane.lumaquill";

// LOCALAPPDATA, else $XDG_STATE_HOME, else ~/.local/state. Empty when none can be told.
std::filesystem::path local_app_data();
// APPDATA, else $XDG_CONFIG_HOME, else ~/.config. Empty when none can be told.
std::filesystem::path roaming_app_data();
// The temporary folder: TMP, else TEMP, else a private folder of this user under $TMPDIR or
// /tmp ("lumaquill-{uid}", 0700, checked to be ours and not a link).
std::expected<std::filesystem::path, std::string> temp_folder();

// The log folder: "Lumaquill" under LOCALAPPDATA when set, else under the XDG state folder, else
// under the temporary folder. Not created here.
std::expected<std::filesystem::path, std::string> log_folder();
// The application data folder: APPDATA joined with the application identifier when APPDATA is
// set, else "Lumaquill" under the XDG config folder. Not created here.
std::expected<std::filesystem::path, std::string> app_data_folder();

// Creates `dir` and its missing parents with mode 0700. An existing folder is accepted as it is.
std::expected<void, std::string> create_private_folder(const std::filesystem::path& dir);

}  // namespace lq::app

#pragma once
// The Lightroom link: the "Edit In" external-editor preset written at start, and the test that
// tells a Lightroom edit copy from an ordinary photo.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lq/app/platform/install_kind.h"

namespace lq::app {

// "External Editor Presets" inside "Adobe/Lightroom" inside APPDATA.
inline constexpr const char* kLightroomPresetName = "Lumaquill.lrtemplate";

// The whole preset text (CR LF lines, tabs) for the program at `program_path`, every backslash
// turned into a forward slash.
std::string build_preset_text(std::string_view program_path);
// Writes the preset when Lightroom's folder exists and the text changed; logs "[lightroom] ..."
// lines. Never fails.
void write_lightroom_preset();
// Whether a photo opened from the command line is an edit copy that Lightroom handed over.
bool is_lightroom_edit_copy(const std::filesystem::path& path, bool from_command_line,
                            const std::optional<std::string>& software);

}  // namespace lq::app

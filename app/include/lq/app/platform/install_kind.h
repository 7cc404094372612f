#pragma once
// How the running program was installed, told from the path of its own file.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace lq::app {

// The running program's own file, or none when it cannot be told.
std::optional<std::filesystem::path> program_file();
// The folder of the running program's own file (the folder its resources sit beside).
std::optional<std::filesystem::path> program_folder();
// The folder the program's resources sit beside (the program's own folder), or why it cannot be had.
std::expected<std::filesystem::path, std::string> resource_folder();

// True when `path`, its ASCII letters lower-cased, contains "\windowsapps\" (a store install).
bool is_store_path(const std::filesystem::path& path);
// True when the running program is a store install; false when its path cannot be had.
bool installed_from_store();
// True when one of the path's ordinary components is "target", ASCII case ignored.
bool is_development_build(const std::filesystem::path& path);

}  // namespace lq::app

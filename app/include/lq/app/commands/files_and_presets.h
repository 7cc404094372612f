#pragma once
// Text files for preset import and export, and the user presets file with its backup.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "lq/app/reply/outcome.h"

namespace lq::app {

inline constexpr std::uint64_t kMaxTextFileBytes = 16 * 1024 * 1024;
// The most of a user presets file that is read: far above any real one (the page can import
// no file above kMaxTextFileBytes). A larger file, or one that never ends, counts as unreadable.
inline constexpr std::uint64_t kMaxPresetsFileBytes = 64 * 1024 * 1024;

inline constexpr const char* kTextFileTooLarge = "File is too large for a preset file";

// The whole of a regular file as bytes (read_file: a pipe or a device is refused at
// once); the error is the system's text, or kTextFileTooLarge as soon as more than `max_bytes`
// have been read, whatever size the file states.
std::expected<std::string, std::string> read_file_bytes(const std::filesystem::path& path, std::uint64_t max_bytes);

// The file's text; over `max_bytes`, by its size or while it is read, kTextFileTooLarge.
Outcome read_text_file_task(const std::string& path, std::uint64_t max_bytes = kMaxTextFileBytes);
Outcome write_text_file_task(const std::string& path, const std::string& text);

// (main, backup) in the application data folder; the resolver's error text when it has none.
std::expected<std::pair<std::filesystem::path, std::filesystem::path>, std::string> user_presets_paths();
// The text when the file is UTF-8 JSON whose value is an object with a "presets" array, and
// holds at most kMaxPresetsFileBytes.
std::optional<std::string> read_presets_file(const std::filesystem::path& path);
// "{what} at line {l} column {c}" for text that is not JSON, none for JSON.
std::optional<std::string> json_syntax_error(const std::string& text);
Outcome user_presets_read_task(const std::filesystem::path& main, const std::filesystem::path& backup);
Outcome user_presets_write_task(const std::string& text, const std::filesystem::path& main,
                                const std::filesystem::path& backup);

}  // namespace lq::app

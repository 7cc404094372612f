#pragma once
// The AI service's small record files: whole-file reading, writing through a temporary name,
// and their lines.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lq::app {

// The whole file, or none when it cannot be read.
std::optional<std::string> read_text_file(const std::filesystem::path& file);
// Writes `text` as the whole file through a temporary name; a failure is ignored.
void write_text_file(const std::filesystem::path& file, const std::string& text);
// The lines of `text` without their "\n" (and a "\r" before it when `strip_cr`).
std::vector<std::string_view> text_lines(std::string_view text, bool strip_cr);

}  // namespace lq::app

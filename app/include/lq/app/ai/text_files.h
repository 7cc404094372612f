#pragma once
// The AI service's small record files: whole-file reading and writing through a temporary name.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace lq::app {

// The most a record file may hold to be read.
inline constexpr std::uint64_t kTextRecordLimit = 1 << 20;

// The whole file, or none when it cannot be read (not a regular file, or over kTextRecordLimit).
std::optional<std::string> read_text_file(const std::filesystem::path& file);
// Writes `text` as the whole file through a temporary name; a failure is ignored.
void write_text_file(const std::filesystem::path& file, const std::string& text);

}  // namespace lq::app

#pragma once
// The support report: program, system, graphics card, AI models, AI record files and the last
// problem lines of the logs, with paths and the user's names taken out.
#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lq/core/json.h"

namespace lq::app {

struct DiagnosticsInput {
  std::string version;
  std::string graphics;
  std::vector<std::pair<std::string, bool>> ai_models;  // kind name, model present
};

// "{engine} — {name} {kind} {backend} (setting {mode})" and the preview and note tails, from the
// JSON form of a GPU status.
std::string graphics_summary(const Json& gpu_status);

// The whole report text (lines joined by line feeds, no trailing one).
std::string diagnostics_report(const DiagnosticsInput& input);

// "Development build" or "Installer" (or the store's name for a store install).
std::string install_kind();
// The running system's name that heads its line in the report ("Linux"), or "System".
std::string system_name();
// The operating system's name and version, or "unknown".
std::string system_version_text();

// The entries of a log-folder listing that are AI record files, sorted by path.
std::vector<std::filesystem::path> ai_record_files(std::span<const std::filesystem::path> listing);
// The last `limit` problem lines of a log text, each cut to 300 characters, oldest first. With
// `cut` the text is a file's tail whose first line may have lost its start (and its area tag):
// that line counts by its words alone.
std::vector<std::string> recent_log_problems(std::string_view text, std::size_t limit, bool cut = false);
// A line of the program's own (one that begins with an area tag such as "[gpu]") that tells of
// an error, a warning, a failure or a panic.
bool is_problem_line(std::string_view line);
// Replaces every path in the line by "<path>" or "<path>.{ext}".
std::string mask_paths(std::string_view line);
// Replaces each value (longer than 2 characters) by "<user>", ignoring case where lower-casing
// keeps the text's length.
std::string hide_user_names(std::string_view text, std::span<const std::string> values);

}  // namespace lq::app

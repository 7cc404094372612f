#pragma once
// The filter job file ("edit.lqjob") that the Photoshop plug-in writes into its job folder, and
// the checks made before any path in it is trusted.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "lq/app/core/document.h"
#include "lq/core/json.h"

namespace lq::app {

inline constexpr std::uint64_t kMaxJobFileBytes = 2 * 1024 * 1024;
// The refusal of a job whose job file, input, output, result and the files written beside the
// result are not all different files.
inline constexpr const char* kSameFileTwice = "The Photoshop job names the same file twice; refusing it.";

// A job that passed every check.
struct AcceptedJob {
  std::filesystem::path input;     // as written in the file
  PhotoshopJobLink link;           // output, done, document name, filter flag
  std::optional<lq::Json> preset;  // the recorded edit: an object with an "effects" array
  bool silent = false;             // "silent" and "filter" together
};

// Reads and checks the job file; the error is the text for the user. A check of the job's place
// (its folder, its paths, its files all different) that fails once the job file was read, and
// finds the job file gone by then, gives kJobAnswered instead (job_open_failure).
std::expected<AcceptedJob, std::string> read_job_file(const std::filesystem::path& path);

// The text for a job that could not be opened once its job file was read (`error`): kJobAnswered
// when the job file (`job`, or the file a link there leads to) no longer stands, or the job's
// `input` is gone: the plug-in gave the job up while it was opened and is deleting its folder.
// Else `error`.
std::string job_open_failure(const std::filesystem::path& job, const std::optional<std::filesystem::path>& input,
                             std::string error);

// The extension (after the last ".", not for ".." or a leading-dot name) is "lqjob" / "tif" or
// "tiff", ignoring ASCII letter case.
bool is_job_file(const std::filesystem::path& path);
bool is_tiff_path(const std::filesystem::path& path);
// Whether `path` is absolute, names a file (not "." or "..") that is not a symbolic link, and its
// parent, made canonical, is `folder` (itself canonical).
bool path_in_folder(const std::filesystem::path& folder, const std::filesystem::path& path);
// The recorded edit when it is an object with an "effects" array; otherwise none.
std::optional<lq::Json> accept_job_preset(std::optional<lq::Json> value);

}  // namespace lq::app

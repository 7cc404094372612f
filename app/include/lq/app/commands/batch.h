#pragma once
// Batch processing: listing a folder's photos, opening one photo as the batch's current photo,
// and saving it rendered with an edit under a name that replaces no file.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "lq/app/reply/outcome.h"
#include "lq/app/commands/documents_and_renders.h"
#include "lq/core/steps.h"

namespace lq::app {

inline constexpr std::uint32_t kMaxOutputNumber = 9999;

// The size a photo is saved at for an optional long side (never enlarged; below 16 ignored).
std::pair<std::uint64_t, std::uint64_t> long_side_rule(std::uint64_t width, std::uint64_t height,
                                                       std::optional<std::uint64_t> long_side);
// The photo files directly in `folder` (save temporaries, names holding ".lq-writing.", left
// out), sorted by `compare_names_caseless`; "{}: {}" with the folder and the system's text when
// it cannot be listed.
std::expected<std::vector<std::string>, std::string> batch_list_folder_task(const std::string& folder);
// Gives the finished file at `temporary` the requested path, or "{stem} ({n}){.ext}" beside it
// for n = 2 ... 9999 (numbered_name: the stem shortened to fit the folder's name limit): the first
// of them where nothing is (take_free_name, which replaces nothing); answers the name it took.
std::expected<std::string, std::string> unique_output_path(const std::string& requested, const std::string& temporary);

Outcome batch_open_body(AppState& state, const std::string& path, std::optional<std::uint64_t> long_side,
                        bool detect_faces, Clock::time_point start);

// What `batch_save` hands to its blocking body after its checks.
struct BatchSaveJob {
  DocumentHandle photo;
  std::vector<lq::core::StepDto> steps;
  bool auto_tone = false;
  std::optional<std::uint64_t> long_side;
  std::optional<Watermark> watermark;
  std::string output;
  std::shared_ptr<AiState> ai;
  bool gpu_allowed = false;
};
// The command side: takes the photo out of the slot and runs the refusals.
std::expected<BatchSaveJob, std::string> batch_save_checks(AppState& state, BatchSaveJob job);
Outcome batch_save_task(BatchSaveJob job);

}  // namespace lq::app

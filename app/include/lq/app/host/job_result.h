#pragma once
// The answer of a filter job in its folder: the claim file "done.claim" that makes one run the
// job's only writer, the result file "done.json" and the progress file "done.progress", the last
// two written whole under a temporary name and then renamed into place.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lq/app/core/document.h"
#include "lq/psfilter/shared/base64.h"

namespace lq::app {

// Whole milliseconds of a duration, as the timings of a job's answer count them.
std::uint64_t whole_ms(std::chrono::steady_clock::duration d);

// How long a job took to open its picture, render it and write the result.
struct Timing {
  std::uint64_t open_ms = 0;
  std::uint64_t render_ms = 0;
  std::uint64_t write_ms = 0;
};
// The timing as the log shows it: "Timing { open_ms: 1, render_ms: 2, write_ms: 3 }".
std::string describe_timing(const Timing& t);

struct JobResult {
  std::string status;  // "applied", "failed" or "cancelled"
  std::optional<Timing> timing;
  std::optional<std::string> layer;
  std::optional<std::string> edit_b64;
  std::optional<std::string> error;
};

// The files of the answer beside the result file `done` ("done.json"): the claim ("done.claim"),
// the result file's temporary ("done.writing"), the progress file ("done.progress") and that
// file's temporary ("done.progress-writing").
struct JobAnswerFiles {
  std::filesystem::path claim;
  std::filesystem::path result_temporary;
  std::filesystem::path progress;
  std::filesystem::path progress_temporary;
};
JobAnswerFiles job_answer_files(const std::filesystem::path& done);

// The Photoshop job link of a document's return link, or null.
const PhotoshopJobLink* job_link(const std::optional<ReturnLink>& link);

// The result file as compact JSON ("status", "timing", "layer", "editB64", "error").
std::string job_result_json(const JobResult& result);

// Claims the job for this run by making its claim file exclusively (O_CREAT | O_EXCL), which
// needs neither locks, hard links nor a no-replace rename and holds on local and network folders
// alike: true when this call made it; false when the job is claimed already (its claim file, or a
// result file, stands), and the caller then writes nothing in the job folder. Only the claimer
// writes the job's picture, progress and result files, each whole before it takes its name, so
// that no answer is written over another and a loser has nothing to undo; a claimer that fails or
// is killed keeps the job. An error is the system's text.
std::expected<bool, std::string> claim_job_folder(const PhotoshopJobLink& link);
// Whether the job is claimed, by this run or another: its claim file or its result file stands.
bool job_folder_claimed(const PhotoshopJobLink& link);

// The writers below are the claimer's alone.
// Writes the result file through its temporary, renamed over the result file's name, then removes
// what the claimer's own writers left in the job folder: the progress file, and the temporaries
// and lock files of the picture, the result file and the progress file that no writer holds
// locked (where locks fail, those stay for the plug-in, which deletes the folder's files). No
// other run writes in a claimed job's folder, so nothing of another run's, on this computer or
// another, is taken for a leftover; no other file is touched. Nothing without a link; the error
// is the system's text.
std::expected<void, std::string> write_job_result(const PhotoshopJobLink* link, const JobResult& result);
// Status "failed" with the message made plain ASCII (at most 240 characters).
std::expected<void, std::string> write_job_failure(const PhotoshopJobLink* link, std::string_view message);
// Status "applied" with the timing, the cleaned layer name and, for a filter job whose edit is a
// JSON object, the edit in base64.
JobResult applied_job_result(const PhotoshopJobLink* link, const Timing& timing,
                             const std::optional<std::string>& layer, const std::optional<std::string>& edit);
// {"stage":...,"value":...} into the progress file; every failure is ignored, and a report that
// would wait (another writer holds the progress file's lock) is dropped. Nothing once the result
// file stands in the job folder; a progress file that lands beside a result file written meanwhile
// is removed again.
void write_job_progress(const PhotoshopJobLink* link, std::string_view stage, double value);
// The error of an answer that could not be written, for the reply: the text as it is, logged with
// the file's path ("[return] Could not write {path}: {text}").
std::string job_answer_failure(const std::filesystem::path& path, const std::string& error);

std::string clean_job_error(std::string_view message);
std::optional<std::string> clean_layer_name(std::string_view name);
// Base64 is shared with the filter plug-in, which decodes what this program encodes.
using lq::psfilter::encode_base64;

}  // namespace lq::app

#pragma once
// The answer of a filter job in its folder: the result file "done.json" and the progress file
// "done.progress", each written whole under a temporary name and then renamed into place.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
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

// The files the answer writes beside the result file `done` ("done.json"): its temporary
// ("done.writing"), the progress file ("done.progress") and that file's temporary
// ("done.progress-writing").
struct JobAnswerFiles {
  std::filesystem::path result_temporary;
  std::filesystem::path progress;
  std::filesystem::path progress_temporary;
};
JobAnswerFiles job_answer_files(const std::filesystem::path& done);

// The Photoshop job link of a document's return link, or null.
const PhotoshopJobLink* job_link(const std::optional<ReturnLink>& link);

// The result file as compact JSON ("status", "timing", "layer", "editB64", "error").
std::string job_result_json(const JobResult& result);
// Writes the result file (replacing one that stands) and removes the progress file and what
// killed writers left in the job folder (remove_job_leftovers). Nothing without a link; the error
// is the system's text.
std::expected<void, std::string> write_job_result(const PhotoshopJobLink* link, const JobResult& result);
// Status "failed" with the message made plain ASCII (at most 240 characters).
std::expected<void, std::string> write_job_failure(const PhotoshopJobLink* link, std::string_view message);
// Status "applied" with the timing, the cleaned layer name and, for a filter job whose edit is a
// JSON object, the edit in base64.
JobResult applied_job_result(const PhotoshopJobLink* link, const Timing& timing,
                             const std::optional<std::string>& layer, const std::optional<std::string>& edit);
// write_job_result of applied_job_result.
std::expected<void, std::string> write_job_applied(const PhotoshopJobLink* link, const Timing& timing,
                                                   const std::optional<std::string>& layer,
                                                   const std::optional<std::string>& edit);
// {"stage":...,"value":...} into the progress file; every failure is ignored, and a report that
// would wait (another writer holds the progress file's lock) is dropped. Nothing once the result
// file stands in the job folder (the job was answered, by this run or another); a progress file
// that lands beside a result file written meanwhile is removed again.
void write_job_progress(const PhotoshopJobLink* link, std::string_view stage, double value);

// True when the job's result file stands in its folder as a regular file: the job has had its
// one answer, from this run or from another run that opened the same job.
bool job_result_exists(const PhotoshopJobLink& link);
// True when the document's job is answered: its answered flag is set, or its result file exists.
bool job_is_answered(const Document& doc);
// True when the result file that stands in the job folder answers "applied".
bool job_result_applied(const PhotoshopJobLink& link);

// Gives the finished result file at `temporary` the job's "done" name unless something stands
// there: true once it is there; false when another answer stands (the temporary left as it was);
// a folder or anything else that is not a file at the name is an error with the system's text.
// No answer is ever renamed over another, so where locks do not work (flock failing, or two
// computers sharing the job folder) the first answer still wins.
std::expected<bool, std::string> claim_job_result(const PhotoshopJobLink& link, const std::string& temporary);
// Puts a finished result file, written under the temporary name it is given, at the job's "done"
// name through claim_job_result, together with whatever goes with the answer: true once the
// answer is there, false (leaving all as it was) when another answer took the name first.
using PlaceJobResult = std::function<std::expected<bool, std::string>(const std::string& temporary)>;
// Writes the job's one answer: false, writing nothing, when a result file exists already (looked
// at first, again just before `place` and by the claim itself). `place` (claim_job_result when not
// given) puts the answer at its name; the progress file and the folder's leftovers go once the
// answer is there.
std::expected<bool, std::string> write_job_answer(const PhotoshopJobLink& link, const JobResult& result,
                                                  const PlaceJobResult& place = {});
// Writes {"status":"cancelled"}; nothing without a Photoshop job link.
std::expected<void, std::string> write_job_cancelled(const std::optional<ReturnLink>& link);
// The error of an answer that could not be written, for the reply: the text as it is, logged with
// the result file's path ("[return] Could not write {done}: {text}").
std::string job_answer_failure(const PhotoshopJobLink& link, const std::string& error);

// Removes what killed writers left in the job folder of an answered job: the progress file, and
// the temporaries and lock files of the picture, the result file and the progress file that no
// writer holds. Nothing else (no user's file, no earlier picture kept aside) is touched.
void remove_job_leftovers(const PhotoshopJobLink& link);
// At the start of a session of the job: where an answer stands, its leftovers go
// (remove_job_leftovers); where none does, the earlier picture that a killed send-back kept aside
// goes back to the output (restore_kept_picture).
void tidy_job_folder(const PhotoshopJobLink& link);

std::string clean_job_error(std::string_view message);
std::optional<std::string> clean_layer_name(std::string_view name);
// Base64 is shared with the filter plug-in, which decodes what this program encodes.
using lq::psfilter::encode_base64;

// The cancelling paths (exit, cancel, opening another photo): under the document's answer lock,
// when the document came from a host and this call turns its answered flag from false to true,
// answers the job "cancelled" unless its result file exists already (another run answered it).
// Answers whether this call made the swap; when the answer could not be written, the flag goes
// back to unset (the job is still unanswered) and the error is the system's text
// (job_answer_failure).
std::expected<bool, std::string> answer_job_cancelled(const Document& doc);
// The progress of a send-back: under the same lock, write_job_progress unless the job is answered.
// A report never waits: while the lock is taken (an answer is being written) it is dropped.
void answer_job_progress(const Document& doc, std::string_view stage, double value);
// Under the same lock, removes the progress file of a send-back that gave no answer.
void remove_job_progress(const Document& doc);
// The applying path: under the same lock, runs `write` unless the job was answered already
// (job_is_answered), and sets the answered flag when it succeeds. Answers false (writing nothing)
// when already answered.
std::expected<bool, std::string> answer_job_applied(const Document& doc,
                                                    const std::function<std::expected<void, std::string>()>& write);

}  // namespace lq::app

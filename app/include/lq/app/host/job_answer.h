#pragma once
// The one answer of a filter job opened in the window, given through its job folder (JobFolder):
// the session claims the job before it writes anything there; then the claimer alone writes its
// progress, its picture and last its answer, and only while the plug-in still waits for the job.
// A session that finds the job claimed by another, or no longer waited for, writes nothing there.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lq/app/core/document.h"
#include "lq/app/host/job_result.h"

namespace lq::app {

// The refusal of a send-back for a Photoshop job that this session may no longer answer: it was
// sent back or cancelled, given up when another photo was opened, claimed by another session, or
// Photoshop no longer waits for it (its job file or folder is gone).
inline constexpr const char* kJobAnswered =
    "Photoshop is no longer waiting for this photo — start the edit from Photoshop again.";

// The refusal of a second send-back, once this session's own send-back answered the job.
inline constexpr const char* kJobSentBack =
    "This photo was already sent back to Photoshop — start the edit from Photoshop again to change it.";

// Why a send-back of this document may not answer its job: kJobSentBack once this session sent it
// back, else kJobAnswered.
std::string job_refusal(const Document& doc);

// The Photoshop job link of a document's return link, or null.
const PhotoshopJobLink* job_link(const std::optional<ReturnLink>& link);

// True when the document came from a Photoshop job that this session may no longer answer: it
// answered it, another session holds the job (its claim file or result file stands and this
// session does not hold the claim), or the plug-in no longer waits (the job file is gone).
bool job_closed(const Document& doc);

// Claims the document's job for this session, under the job's answer lock: true when this session
// holds the claim (made now or before) and has not answered yet; false when it answered already,
// another session claimed the job, or the plug-in no longer waits for it (nothing is written then;
// a folder that is gone is logged with the system's text). An error (the system's text, logged
// with the claim file's path) leaves the job unclaimed.
std::expected<bool, std::string> claim_job(const Document& doc);

// The claimer's picture, then its answer: under the answer lock, renames the finished picture
// `temporary` onto the job's output, then writes the answer `result()` and marks the job
// answered, so that a cancel of this session comes before both or after both. job_refusal's text
// when the session does not hold the claim or has answered; kJobAnswered when it finds that the
// plug-in no longer waits: before the picture's rename (the picture stays a temporary, which its
// writer removes), or after it (the picture that took the output's name is removed again). A
// failure keeps the claim and leaves the job unanswered, so that the session may send back again
// or cancel: a picture that cannot take its name is "Could not write {output}: {system text}"; an
// answer that cannot be written is the system's text (logged with the result file's path).
std::expected<void, std::string> answer_with_picture(const Document& doc, const std::string& temporary,
                                                     const std::function<JobResult()>& result);

// The text of a send-back whose picture or answer was not written (`error`, the writer's text):
// kJobAnswered when this session held the claim and the plug-in no longer waits for the job (a
// cancel in Photoshop deleted its files, the picture's temporary among them, or its folder), the
// claim and progress file then removed; else `error`.
std::string job_write_failure(const Document& doc, std::string error);

// The cancelling paths (the cancel command, the exit handler, opening another photo): answers the
// job "cancelled" when this session holds the claim or can take it and has not answered yet.
// Answers whether it answered; a session whose job another session claimed, or whose job the
// plug-in no longer waits for, answers nothing, and so does one that sent the job back (logged).
// When the answer cannot be written the job stays unanswered (and claimed by this session) and
// the error is the system's text (logged with the file's path). It waits while a send-back of
// this session gives its answer, as long as a share that stalls holds that: the cancel command
// runs it on the blocking pool.
std::expected<bool, std::string> cancel_job(const Document& doc);

// The progress of a send-back: written while this session holds the claim and has not answered.
// A report never waits: while the answer lock is taken it is dropped.
void report_job_progress(const Document& doc, std::string_view stage, double value);
// Removes the progress file of a send-back that gave no answer, when this session holds the claim.
void remove_job_progress(const Document& doc);

}  // namespace lq::app

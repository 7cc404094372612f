#pragma once
// The one answer of a filter job opened in the window. The session claims the job before it
// writes anything in the job folder (claim_job_folder); then the claimer alone writes its
// progress, its picture (renamed onto the output) and last its answer (renamed onto the result
// file), so that the result file appears only whole, only once and only with the claimer's picture
// beside it. A session that finds the job claimed by another writes nothing there.
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "lq/app/core/document.h"
#include "lq/app/host/job_result.h"

namespace lq::app {

// The refusal of a send-back for a Photoshop job that this session may no longer answer: it was
// sent back or cancelled, given up when another photo was opened, or claimed by another session.
inline constexpr const char* kJobAnswered =
    "Photoshop is no longer waiting for this photo — start the edit from Photoshop again.";

// True when the document came from a Photoshop job that this session may no longer answer: it
// answered it, or another session holds the job (its claim file or result file stands and this
// session does not hold the claim).
bool job_closed(const Document& doc);

// Claims the document's job for this session, under the job's answer lock: true when this session
// holds the claim (made now or before) and has not answered yet; false when it answered already or
// another session claimed the job (nothing is written then). An error (the system's text, logged
// with the claim file's path) leaves the job unclaimed.
std::expected<bool, std::string> claim_job(const Document& doc);

// The claimer's picture, then its answer: under the answer lock, renames the finished picture
// `temporary` onto `target`, then writes the answer `result()` and marks the job answered, so that
// a cancel of this session comes before both or after both. kJobAnswered when the session does not
// hold the claim or has answered (the picture stays a temporary, which its writer removes). A
// failure keeps the claim and leaves the job unanswered, so that the session may send back again
// or cancel: a picture that cannot take its name is "Could not write {target}: {system text}";
// an answer that cannot be written is the system's text (logged with the result file's path).
std::expected<void, std::string> answer_with_picture(const Document& doc, const std::string& temporary,
                                                     const std::string& target,
                                                     const std::function<JobResult()>& result);

// The cancelling paths (the cancel command, the exit handler, opening another photo): answers the
// job "cancelled" when this session holds the claim or can take it and has not answered yet.
// Answers whether it answered; a session whose job another session claimed answers nothing. When
// the answer cannot be written the job stays unanswered (and claimed by this session) and the
// error is the system's text (job_answer_failure).
std::expected<bool, std::string> cancel_job(const Document& doc);

// The progress of a send-back: write_job_progress while this session holds the claim and has not
// answered. A report never waits: while the answer lock is taken it is dropped.
void report_job_progress(const Document& doc, std::string_view stage, double value);
// Removes the progress file of a send-back that gave no answer, when this session holds the claim.
void remove_job_progress(const Document& doc);

}  // namespace lq::app

// The one answer of a filter job opened in the window: the claim, then the claimer's picture,
// then its answer, each through the job folder.
#include "lq/app/host/job_answer.h"

#include <fmt/format.h>

#include <mutex>

#include "lq/app/core/startup.h"
#include "lq/app/host/job_folder.h"
#include "lq/core/files/error.h"

namespace lq::app {
namespace {

// The error of a write in the job folder, logged with the file's path. Where the plug-in no
// longer waits, the session holds the job no more (the answer lock held) and gives no text.
std::optional<std::string> folder_failure(HostAnswer& answer, const JobFolderError& error) {
  if (error.gone) {
    log_line(fmt::format("[return] Photoshop no longer waits for this job: {}: {}", error.path, error.text));
    answer.claim.store(JobClaim::Closed);
    return std::nullopt;
  }
  const core::FileError failed{core::FileError::Kind::Write, error.path, error.text,
                               error.text.find(error.path) == std::string::npos};
  log_line(fmt::format("[return] {}", failed.message()));
  return error.text;
}

// claim_job, the answer lock held.
std::expected<bool, std::string> take_claim(HostAnswer& answer, const JobFolder& folder) {
  switch (answer.claim.load()) {
    case JobClaim::Held: return true;
    case JobClaim::Closed: return false;
    case JobClaim::None: break;
  }
  auto claimed = folder.claim();
  if (!claimed) {
    if (auto text = folder_failure(answer, claimed.error())) return std::unexpected(std::move(*text));
    return false;
  }
  answer.claim.store(*claimed ? JobClaim::Held : JobClaim::Closed);
  return *claimed;
}

// Whether this session holds the claim and has not answered yet (the answer lock held).
bool may_write(const HostAnswer& answer) { return answer.claim.load() == JobClaim::Held && !answer.answered.load(); }

}  // namespace

std::string job_refusal(const Document& doc) { return doc.host_answer->sent_back.load() ? kJobSentBack : kJobAnswered; }

const PhotoshopJobLink* job_link(const std::optional<ReturnLink>& link) {
  return link ? std::get_if<PhotoshopJobLink>(&*link) : nullptr;
}

bool job_closed(const Document& doc) {
  const PhotoshopJobLink* link = job_link(doc.return_link);
  if (!link) return false;
  const HostAnswer& answer = *doc.host_answer;
  if (answer.answered.load()) return true;
  const JobFolder folder(*link);
  switch (answer.claim.load()) {
    case JobClaim::Held: return !folder.waiting();
    case JobClaim::Closed: return true;
    case JobClaim::None: break;
  }
  return folder.claimed() || !folder.waiting();
}

std::expected<bool, std::string> claim_job(const Document& doc) {
  const PhotoshopJobLink* link = job_link(doc.return_link);
  if (!link) return false;
  HostAnswer& answer = *doc.host_answer;
  std::lock_guard lock(answer.lock);
  if (answer.answered.load()) return false;
  return take_claim(answer, JobFolder(*link));
}

std::expected<void, std::string> answer_with_picture(const Document& doc, const std::string& temporary,
                                                     const std::function<JobResult()>& result) {
  const PhotoshopJobLink* link = job_link(doc.return_link);
  HostAnswer& answer = *doc.host_answer;
  std::lock_guard lock(answer.lock);
  if (!link || !may_write(answer)) return std::unexpected(job_refusal(doc));
  if (auto answered = JobFolder(*link).answer_with_picture(temporary, result); !answered)
    return std::unexpected(folder_failure(answer, answered.error()).value_or(kJobAnswered));
  answer.sent_back.store(true);
  answer.answered.store(true);
  return {};
}

std::string job_write_failure(const Document& doc, std::string error) {
  const PhotoshopJobLink* link = job_link(doc.return_link);
  if (!link) return error;
  HostAnswer& answer = *doc.host_answer;
  std::lock_guard lock(answer.lock);
  // The session may no longer answer: a progress report found the job file gone.
  if (answer.claim.load() == JobClaim::Closed) return kJobAnswered;
  if (!may_write(answer)) return error;
  if (auto waited = JobFolder(*link).still_waited_for(); !waited)
    return folder_failure(answer, waited.error()).value_or(kJobAnswered);
  return error;
}

std::expected<bool, std::string> cancel_job(const Document& doc) {
  if (!doc.return_link) return false;
  HostAnswer& answer = *doc.host_answer;
  std::lock_guard lock(answer.lock);
  const PhotoshopJobLink* link = job_link(doc.return_link);
  // An edit copy has no job to answer; it is given up once.
  if (!link) return answer.give_up_once();
  if (answer.answered.load()) {
    if (answer.sent_back.load()) log_line("[return] The job was sent back already; the cancel writes nothing");
    return false;
  }
  const JobFolder folder(*link);
  auto claimed = take_claim(answer, folder);
  if (!claimed || !*claimed) return claimed;
  if (auto written = folder.answer(cancelled_job_result()); !written) {
    if (auto text = folder_failure(answer, written.error())) return std::unexpected(std::move(*text));
    return false;
  }
  answer.answered.store(true);
  return true;
}

void report_job_progress(const Document& doc, std::string_view stage, double value) {
  HostAnswer& answer = *doc.host_answer;
  std::unique_lock lock(answer.lock, std::try_to_lock);
  if (!lock.owns_lock() || !may_write(answer)) return;
  if (auto written = JobFolder(*job_link(doc.return_link)).write_progress(stage, value); !written)
    (void)folder_failure(answer, written.error());
}

void remove_job_progress(const Document& doc) {
  const PhotoshopJobLink* link = job_link(doc.return_link);
  if (!link) return;
  std::lock_guard lock(doc.host_answer->lock);
  if (may_write(*doc.host_answer)) JobFolder(*link).remove_progress();
}

}  // namespace lq::app

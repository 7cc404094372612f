// The one answer of a filter job opened in the window: the claim, then the claimer's picture,
// then its answer.
#include "lq/app/host/job_answer.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "lq/core/files/error.h"

namespace lq::app {
namespace {

// claim_job, the answer lock held.
std::expected<bool, std::string> claim_locked(const Document& doc, const PhotoshopJobLink& link) {
  switch (doc.claim->load()) {
    case JobClaim::Held: return true;
    case JobClaim::Taken: return false;
    case JobClaim::None: break;
  }
  auto claimed = claim_job_folder(link);
  if (!claimed) return std::unexpected(job_answer_failure(job_answer_files(link.done).claim, claimed.error()));
  doc.claim->store(*claimed ? JobClaim::Held : JobClaim::Taken);
  return *claimed;
}

// Whether this session holds the claim and has not answered yet (the answer lock held).
bool may_write(const Document& doc) { return doc.claim->load() == JobClaim::Held && !doc.answered->load(); }

}  // namespace

bool job_closed(const Document& doc) {
  const PhotoshopJobLink* link = job_link(doc.return_link);
  if (!link) return false;
  if (doc.answered->load()) return true;
  switch (doc.claim->load()) {
    case JobClaim::Held: return false;
    case JobClaim::Taken: return true;
    case JobClaim::None: break;
  }
  return job_folder_claimed(*link);
}

std::expected<bool, std::string> claim_job(const Document& doc) {
  const PhotoshopJobLink* link = job_link(doc.return_link);
  if (!link) return false;
  std::lock_guard lock(*doc.answer_lock);
  if (doc.answered->load()) return false;
  return claim_locked(doc, *link);
}

std::expected<void, std::string> answer_with_picture(const Document& doc, const std::string& temporary,
                                                     const std::string& target,
                                                     const std::function<JobResult()>& result) {
  const PhotoshopJobLink* link = job_link(doc.return_link);
  std::lock_guard lock(*doc.answer_lock);
  if (!link || !may_write(doc)) return std::unexpected(std::string(kJobAnswered));
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    core::FileError failed = core::os_file_error(core::FileError::Kind::Write, target, errno);
    failed.named = true;
    return std::unexpected(failed.message());
  }
  if (auto written = write_job_result(link, result()); !written)
    return std::unexpected(job_answer_failure(link->done, written.error()));
  doc.answered->store(true);
  return {};
}

std::expected<bool, std::string> cancel_job(const Document& doc) {
  if (!doc.return_link) return false;
  std::lock_guard lock(*doc.answer_lock);
  const PhotoshopJobLink* link = job_link(doc.return_link);
  // An edit copy has no job to answer; it is given up once.
  if (!link) return claim_answer(doc);
  if (doc.answered->load()) return false;
  auto claimed = claim_locked(doc, *link);
  if (!claimed) return std::unexpected(claimed.error());
  if (!*claimed) return false;
  if (auto written = write_job_result(link, JobResult{"cancelled", {}, {}, {}, {}}); !written)
    return std::unexpected(job_answer_failure(link->done, written.error()));
  doc.answered->store(true);
  return true;
}

void report_job_progress(const Document& doc, std::string_view stage, double value) {
  std::unique_lock lock(*doc.answer_lock, std::try_to_lock);
  if (lock.owns_lock() && may_write(doc)) write_job_progress(job_link(doc.return_link), stage, value);
}

void remove_job_progress(const Document& doc) {
  const PhotoshopJobLink* link = job_link(doc.return_link);
  if (!link) return;
  std::lock_guard lock(*doc.answer_lock);
  if (may_write(doc)) (void)::unlink(job_answer_files(link->done).progress.c_str());
}

}  // namespace lq::app

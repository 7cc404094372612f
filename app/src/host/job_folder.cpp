// A filter job's folder: the claim, the check that the plug-in still waits, the progress file,
// the picture and the answer.
#include "lq/app/host/job_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <optional>

#include "lq/app/reply/json_writer.h"
#include "lq/core/files/write.h"
#include "lq/core/json.h"

namespace lq::app {
namespace fs = std::filesystem;
namespace {

bool has_nul(const std::string& path) { return path.find('\0') != std::string::npos; }

// 0 while a regular file stands at `path`, else the errno that says it is gone: its name or its
// folder is gone, a link stands at its name (ELOOP), or something that is not a regular file
// (EISDIR for a folder). Opened rather than looked up, so that a network folder's cache is asked
// again. A file that stands but cannot be opened is still there.
int regular_file_gone(const std::string& path) {
  if (has_nul(path)) return EINVAL;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    return name_gone(error) || error == ELOOP ? error : 0;
  }
  struct stat st {};
  const bool looked = ::fstat(fd, &st) == 0;
  ::close(fd);
  if (!looked || S_ISREG(st.st_mode)) return 0;
  return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
}

}  // namespace

bool name_gone(int error) { return error == ENOENT || error == ENOTDIR || error == ESTALE; }

bool regular_file_stands(const fs::path& path) { return regular_file_gone(path.string()) == 0; }

JobAnswerFiles job_answer_files(const fs::path& done) {
  JobAnswerFiles files{done, done, done, done};
  files.claim.replace_extension("claim");
  files.result_temporary.replace_extension("writing");
  files.progress.replace_extension("progress");
  files.progress_temporary.replace_extension("progress-writing");
  return files;
}

JobFolder::JobFolder(PhotoshopJobLink link) : link_(std::move(link)), files_(job_answer_files(link_.done)) {}

bool JobFolder::waiting() const { return regular_file_stands(link_.job); }

std::expected<void, JobFolderError> JobFolder::still_waited_for() const {
  const std::string job = link_.job.string();
  const int error = regular_file_gone(job);
  if (error == 0) return {};
  withdraw();
  return std::unexpected(JobFolderError{true, core::os_error_text(error), job});
}

void JobFolder::withdraw() const {
  (void)::unlink(files_.claim.c_str());
  (void)::unlink(files_.progress.c_str());
}

std::expected<bool, JobFolderError> JobFolder::claim() const {
  const std::string claim = files_.claim.string();
  if (has_nul(claim)) return std::unexpected(JobFolderError{false, core::os_error_text(EINVAL), claim});
  // A result file with no claim beside it (written before claims were made) answers the job too.
  std::error_code ec;
  if (fs::is_regular_file(link_.done, ec)) return false;
  const int fd = ::open(claim.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int error = errno;
    if (error == EEXIST) return false;
    return std::unexpected(JobFolderError{name_gone(error), core::os_error_text(error), claim});
  }
  ::close(fd);
  // Made after the plug-in deleted the job file: the plug-in has read an answer or given up, and
  // is deleting the folder's files; this claim must not keep the folder.
  if (auto waited = still_waited_for(); !waited) return std::unexpected(waited.error());
  return true;
}

bool JobFolder::claimed() const {
  struct stat st {};
  std::error_code ec;
  return ::lstat(files_.claim.c_str(), &st) == 0 || fs::is_regular_file(link_.done, ec);
}

std::expected<void, JobFolderError> JobFolder::write_progress(std::string_view stage, double value) const {
  if (auto waited = still_waited_for(); !waited) return waited;
  JsonWriter w;
  w.begin_object().key("stage").string(stage).key("value");
  if (std::isnan(value)) {
    w.null();
  } else {
    const double v = std::round(std::clamp(value, 0.0, 1.0) * 1000.0) / 1000.0;
    w.raw(shortest_double(v));
  }
  w.end_object();
  (void)core::write_bytes_safely(files_.progress.string(), w.text(),
                                 core::LockFile{.name = files_.progress_temporary.string(),
                                                .durable = false,
                                                .wait = false});
  return {};
}

std::expected<void, JobFolderError> JobFolder::answer_with_picture(const std::string& temporary,
                                                                   const std::function<JobResult()>& result) const {
  if (auto waited = still_waited_for(); !waited) return waited;
  const std::string output = link_.output.string();
  if (::rename(temporary.c_str(), output.c_str()) != 0) {
    const int error = errno;
    if (auto waited = still_waited_for(); !waited) return waited;
    core::FileError failed = core::os_file_error(core::FileError::Kind::Write, output, error);
    failed.named = true;
    return std::unexpected(JobFolderError{false, failed.message(), output});
  }
  // The job file may have gone while the picture took its name, or before the answer takes its
  // own (the answer's last look finds it): the picture goes again, so that nothing of this run's
  // stays in the folder.
  auto answered = write_answer(result());
  if (!answered && answered.error().gone) (void)::unlink(output.c_str());
  return answered;
}

std::expected<void, JobFolderError> JobFolder::answer(const JobResult& result) const {
  if (auto waited = still_waited_for(); !waited) return waited;
  return write_answer(result);
}

std::expected<void, JobFolderError> JobFolder::write_answer(const JobResult& result) const {
  const std::string done = link_.done.string();
  // The last look for the job file, just before the answer takes its name: an answer that the
  // plug-in may read is given only while it waits.
  std::optional<JobFolderError> gone;
  core::WritePlacement last_look;
  last_look.before_naming = [&]() -> std::expected<void, std::string> {
    auto waited = still_waited_for();
    if (waited) return {};
    gone = waited.error();
    return std::unexpected(gone->text);
  };
  if (auto ok = core::write_bytes_safely(done, job_result_json(result),
                                         core::LockFile{.name = files_.result_temporary.string(), .durable = true},
                                         last_look);
      !ok) {
    if (gone) return std::unexpected(std::move(*gone));
    if (auto waited = still_waited_for(); !waited) return waited;
    // The host is answered in the system's words alone; only the program's own sentence (another
    // save still holding the lock) names the file.
    const bool busy = ok.error().kind == core::FileError::Kind::Busy;
    return std::unexpected(JobFolderError{false, busy ? ok.error().message() : ok.error().text, done});
  }
  (void)::unlink(files_.progress.c_str());
  core::remove_leftovers(link_.output.string());
  core::remove_leftovers(done, files_.result_temporary.string());
  core::remove_leftovers(files_.progress.string(), files_.progress_temporary.string());
  return {};
}

void JobFolder::remove_progress() const { (void)::unlink(files_.progress.c_str()); }

}  // namespace lq::app

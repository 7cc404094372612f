// Reading the filter job file: size, JSON shape, version, the job's own folder, the result type.
#include "lq/app/host/job_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "lq/app/host/job_answer.h"
#include "lq/app/host/job_folder.h"
#include "lq/app/platform/unicode.h"
#include "lq/core/files/read.h"
#include "lq/app/text.h"

namespace lq::app {
namespace fs = std::filesystem;
namespace {

constexpr const char* kNotAJob = "This is not an Lumaquill job file.";

// The extension of the last component, lower-cased in ASCII; empty when there is none or it is
// not valid UTF-8 (checked loosely: the comparisons below are ASCII anyway).
std::string extension_lower(const fs::path& path) {
  const std::string name = path.filename().string();
  if (name == "..") return {};
  const std::size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || dot == 0) return {};
  return ascii_lower(std::string_view(name).substr(dot + 1));
}

// A member of the wrong type makes the whole file unreadable.
template <class T>
bool take(const Json& obj, const char* key, std::optional<T>& out) {
  auto it = obj.find(key);
  if (it == obj.end()) return true;
  if constexpr (std::is_same_v<T, bool>) {
    if (!it->is_boolean()) return false;
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!it->is_string()) return false;
  } else {
    if (!it->is_number_unsigned() && !(it->is_number_integer() && it->get<std::int64_t>() >= 0)) return false;
    if (it->get<std::uint64_t>() > 0xFFFFFFFFull) return false;
  }
  out = it->get<T>();
  return true;
}

bool blank(const std::string& s) { return s.find_first_not_of(" \t\n\r\f\v") == std::string::npos; }

// The identity of a file as the file system itself tells it now, past any cache of this computer's
// (AT_STATX_FORCE_SYNC): of the file at `name`, never through a link there, or, with an empty
// `name`, of the file `fd`. None when it cannot be looked at.
struct FileId {
  dev_t dev;
  ino_t ino;
  bool operator==(const FileId&) const = default;
};
std::optional<FileId> fresh_identity(int fd, const std::string& name) {
  struct statx st {};
  const int flags = AT_STATX_FORCE_SYNC | AT_SYMLINK_NOFOLLOW | (name.empty() ? AT_EMPTY_PATH : 0);
  if (::statx(fd, name.c_str(), flags, STATX_INO, &st) != 0) return std::nullopt;
  return FileId{makedev(st.stx_dev_major, st.stx_dev_minor), st.stx_ino};
}

// The file at a name, held open while it is compared (so that no other file can take its inode
// number meanwhile), with its fresh identity; never opened through a link at the name. A name that
// is gone holds no file; one that stands but cannot be opened is looked at by name.
class HeldFile {
 public:
  explicit HeldFile(const fs::path& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)) {
    if (fd_ >= 0) id_ = fresh_identity(fd_, {});
    else if (!name_gone(errno)) id_ = fresh_identity(AT_FDCWD, path.string());
  }
  ~HeldFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  const std::optional<FileId>& id() const { return id_; }

 private:
  int fd_;
  std::optional<FileId> id_;
};

// Whether `a` and `b`, which a look by name takes for one file, are one file as the file system
// tells it now: both held open and looked at afresh through their descriptors, then both names
// found still leading to that file. On a second mount of a network folder a look by name may be
// answered from a cache that still holds a removed file, with an inode number that a new file of
// the folder has taken since; that is never taken for two names of one file.
bool one_file(const fs::path& a, const fs::path& b) {
  const HeldFile held_a(a), held_b(b);
  if (!held_a.id() || held_a.id() != held_b.id()) return false;
  return fresh_identity(AT_FDCWD, a.string()) == held_a.id() && fresh_identity(AT_FDCWD, b.string()) == held_b.id();
}

// Whether two names of the one job folder meet: when their last components are equal without
// regard to letter case (a case-insensitive folder holds one file for both), or, for files that
// exist, when they are one file (a hard link): suspected by a look by name, then confirmed.
bool names_meet(const fs::path& a, const fs::path& b) {
  if (fold_case_full(a.filename().string()) == fold_case_full(b.filename().string())) return true;
  std::error_code ec;
  return fs::equivalent(a, b, ec) && !ec && one_file(a, b);
}

// Whether the job file (the file itself, not a link to it), its input, its output, its result
// file and the files written beside the result (the claim, the result's temporary, the progress
// file and that file's temporary) are all different files.
bool all_different_files(const fs::path& job, const fs::path& input, const fs::path& output, const fs::path& done) {
  const JobAnswerFiles answer = job_answer_files(done);
  const std::array<fs::path, 8> paths{
      job, input, output, done, answer.claim, answer.result_temporary, answer.progress, answer.progress_temporary};
  for (std::size_t i = 0; i < paths.size(); ++i)
    for (std::size_t j = i + 1; j < paths.size(); ++j)
      if (names_meet(paths[i], paths[j])) return false;
  return true;
}

}  // namespace

bool is_job_file(const fs::path& path) { return extension_lower(path) == "lqjob"; }

bool is_tiff_path(const fs::path& path) {
  const std::string ext = extension_lower(path);
  return ext == "tif" || ext == "tiff";
}

bool path_in_folder(const fs::path& folder, const fs::path& path) {
  if (!path.is_absolute() || !path.has_parent_path() || path.parent_path() == path) return false;
  const fs::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return false;
  std::error_code ec;
  const fs::path parent = fs::canonical(path.parent_path(), ec);
  if (ec || parent != folder) return false;
  // A link there would lead elsewhere: the job reads and writes only the folder's own files.
  return !fs::is_symlink(fs::symlink_status(path, ec));
}

std::optional<Json> accept_job_preset(std::optional<Json> value) {
  if (!value || !value->is_object()) return std::nullopt;
  auto it = value->find("effects");
  if (it == value->end() || !it->is_array()) return std::nullopt;
  return value;
}

std::string job_open_failure(const fs::path& job, const std::optional<fs::path>& input, std::string error) {
  // The file a link at `job` leads to; where the way there is gone, so is the job file.
  std::error_code ec;
  const fs::path real = fs::canonical(job, ec);
  const bool job_gone = ec ? name_gone(ec.value()) : !regular_file_stands(real);
  return job_gone || (input && !regular_file_stands(*input)) ? std::string(kJobAnswered) : std::move(error);
}

std::expected<AcceptedJob, std::string> read_job_file(const fs::path& path) {
  auto cannot_read = [](const std::string& why) { return fmt::format("Cannot read the Photoshop job: {}", why); };
  auto text = core::read_file(path.string(), kMaxJobFileBytes);
  if (!text && text.error().kind == core::FileError::Kind::TooLarge) return std::unexpected(std::string(kNotAJob));
  if (!text) return std::unexpected(cannot_read(text.error().text));

  auto doc = parse_json_strict(*text);
  if (!doc || !doc->is_object()) return std::unexpected(std::string(kNotAJob));
  std::optional<std::uint32_t> version;
  std::optional<bool> filter, silent;
  std::optional<std::string> document, input, output, done;
  if (!take(*doc, "version", version) || !take(*doc, "filter", filter) || !take(*doc, "silent", silent) ||
      !take(*doc, "document", document) || !take(*doc, "input", input) || !take(*doc, "output", output) ||
      !take(*doc, "done", done) || !version || !input || !output || !done)
    return std::unexpected(std::string(kNotAJob));
  if (*version != 1)
    return std::unexpected(std::string("This job comes from a newer Lumaquill plugin — update the desktop app."));

  // The checks of the job's place look at the folder as it is now: where one fails because the
  // plug-in gave the job up meanwhile (its job file deleted first, then the folder's other files,
  // then the folder; a second mount of the folder may still know a deleted file, by an inode
  // number a new file has taken), the job is no longer waited for, whatever the check says.
  const auto misplaced = [&](std::string why) {
    return std::unexpected(job_open_failure(path, std::nullopt, std::move(why)));
  };
  if (!path.has_parent_path()) return std::unexpected(std::string("Bad job location"));
  std::error_code ec;
  const fs::path folder = fs::canonical(path.parent_path(), ec);
  if (ec) return misplaced("Bad job location");
  for (const std::string* p : {&*input, &*output, &*done}) {
    if (p->find('\0') != std::string::npos || !path_in_folder(folder, *p))
      return misplaced("The Photoshop job points outside its own folder; refusing it.");
  }
  if (!is_tiff_path(*output)) return std::unexpected(std::string("The Photoshop job must ask for a TIFF result."));
  // The file itself, not a link to it: the plug-in deletes the file.
  fs::path job_file = fs::canonical(path, ec);
  if (ec) job_file = folder / path.filename();
  // A job whose answer would overwrite or remove its own input, job file or result is refused
  // before anything is written.
  if (!all_different_files(job_file, *input, *output, *done)) return misplaced(kSameFileTwice);

  AcceptedJob job;
  job.input = *input;
  job.link.output = *output;
  job.link.done = *done;
  job.link.document = document && !blank(*document) ? *document : std::string("Photoshop document");
  job.link.filter = filter.value_or(false);
  job.link.job = std::move(job_file);
  std::optional<Json> preset;
  if (auto it = doc->find("preset"); it != doc->end()) preset = *it;
  job.preset = accept_job_preset(std::move(preset));
  job.silent = silent.value_or(false) && job.link.filter;
  return job;
}

}  // namespace lq::app

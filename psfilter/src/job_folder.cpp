#include "lq/psfilter/job_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "lq/psfilter/platform.h"

namespace lq::psfilter {
namespace {

// How many times the tidy deletes what the job folder holds before it leaves the folder, and how
// long it pauses between two of them.
constexpr int kTidyPasses = 5;
constexpr unsigned kTidyPauseMs = 20;

bool valid_name(std::string_view name) {
  return !name.empty() && name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos &&
         name != "." && name != "..";
}

}  // namespace

bool file_exists(const std::string& path) {
  if (path.find('\0') != std::string::npos) return false;
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<JobFolder> JobFolder::open(const std::string& path) {
  if (path.find('\0') != std::string::npos) return std::nullopt;
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  return JobFolder(path, fd);
}

JobFolder::JobFolder(JobFolder&& other) noexcept : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

JobFolder& JobFolder::operator=(JobFolder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

JobFolder::~JobFolder() {
  if (fd_ >= 0) ::close(fd_);
}

bool JobFolder::has_file(std::string_view name) const {
  if (fd_ < 0 || !valid_name(name)) return false;
  struct stat st {};
  return ::fstatat(fd_, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::string> JobFolder::read_whole_file(std::string_view name) const {
  if (fd_ < 0 || !valid_name(name)) return std::nullopt;
  const int fd = ::openat(fd_, std::string(name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) <= kMaxReadBytes) {
    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t at = 0;
    bool ok = true;
    while (at < bytes.size()) {
      const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(kPieceBytes, bytes.size() - at));
      const ssize_t n = ::read(fd, bytes.data() + at, piece);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok = false;
        break;
      }
      at += static_cast<std::size_t>(n);
    }
    if (ok) out = std::move(bytes);
  }
  ::close(fd);
  return out;
}

bool JobFolder::write_file(
    std::string_view name,
    const std::function<bool(const std::function<bool(const char*, std::size_t)>&)>& produce) const {
  if (fd_ < 0 || !valid_name(name)) return false;
  const int fd = ::openat(fd_, std::string(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  auto sink = [fd](const char* data, std::size_t size) {
    std::size_t at = 0;
    while (at < size) {
      const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(kPieceBytes, size - at));
      const ssize_t n = ::write(fd, data + at, piece);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      at += static_cast<std::size_t>(n);
    }
    return true;
  };
  const bool ok = produce(sink);
  return ::close(fd) == 0 && ok;
}

bool JobFolder::write_whole_file(std::string_view name, std::string_view bytes) const {
  return write_file(name, [&](const auto& sink) { return sink(bytes.data(), bytes.size()); });
}

JobFolder::Entries JobFolder::entries() const {
  Entries found;
  const int list_fd = ::dup(fd_);
  if (list_fd < 0) return found;
  DIR* dir = ::fdopendir(list_fd);
  if (!dir) {
    ::close(list_fd);
    return found;
  }
  ::rewinddir(dir);
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) found.has_folder = true;
    else found.files.push_back(name);
  }
  ::closedir(dir);
  return found;
}

bool JobFolder::named_by_path() const {
  struct stat mine {
  }, named{};
  return ::fstat(fd_, &mine) == 0 && ::lstat(path_.c_str(), &named) == 0 && S_ISDIR(named.st_mode) &&
         mine.st_dev == named.st_dev && mine.st_ino == named.st_ino;
}

void JobFolder::delete_job_folder() {
  if (fd_ < 0) return;
  Platform& p = platform();
  // The job file first: a session of the desktop program that would still answer the job checks
  // that it stands, so once it is gone nobody answers again.
  p.delete_file(fd_, std::string(kJobFileName));
  // A late session may still make a file while the others go, or make one and withdraw it again:
  // each pass deletes what is there and tries the folder again, until the folder goes, holds
  // nothing but folders (which stay), or the passes run out.
  for (int pass = 1;; ++pass) {
    for (const auto& name : entries().files) p.delete_file(fd_, name);
    if (!named_by_path() || p.remove_folder(path_) != FolderRemoval::NotEmpty || pass == kTidyPasses) break;
    const Entries left = entries();
    if (left.files.empty() && left.has_folder) break;
    p.sleep_ms(kTidyPauseMs);
  }
  ::close(fd_);
  fd_ = -1;
}

}  // namespace lq::psfilter

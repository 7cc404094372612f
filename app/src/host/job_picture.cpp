// The picture of a filter job's answer, and the earlier picture kept aside while the answer is
// settled.
#include "lq/app/host/job_picture.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "lq/app/core/startup.h"
#include "lq/core/files/write.h"

namespace lq::app {
namespace fs = std::filesystem;
namespace {

// The digits of the unique part of a temporary name.
constexpr std::size_t kUniqueDigits = 8;
constexpr std::string_view kUniqueMark = ".lq-writing.";

std::string could_not_write(const std::string& path, int error) {
  core::FileError failed = core::os_file_error(core::FileError::Kind::Write, path, error);
  failed.named = true;
  return failed.message();
}

std::size_t name_limit_beside(const std::string& path) {
  return core::folder_name_limit(fs::path(path).parent_path().string());
}

// kept_picture_name in a folder whose names have at most `max` bytes.
std::string kept_name(const std::string& picture, std::size_t max) { return core::writing_name(picture, "old", max); }

// The file at `path` opened and locked (flock) for as long as the descriptor is open; -1 when it
// cannot be opened. Where locks do not work it stays open unlocked.
int open_locked(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) (void)::flock(fd, LOCK_EX | LOCK_NB);
  return fd;
}

// Whether `entry` is a name under which a send-back for `target` keeps the earlier picture, in a
// folder whose names have at most `max` bytes.
bool is_kept_name(const std::string& target, std::string_view entry, std::size_t max) {
  const std::string sample = fs::path(core::writing_name(target, std::string(kUniqueDigits, '0'), max)).filename();
  const std::size_t mark = sample.rfind(std::string(kUniqueMark) + std::string(kUniqueDigits, '0'));
  if (mark == std::string::npos) return false;
  const std::size_t at = mark + kUniqueMark.size();
  if (entry.size() < at + kUniqueDigits) return false;
  const std::string unique(entry.substr(at, kUniqueDigits));
  if (!std::ranges::all_of(unique, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
    return false;
  return fs::path(kept_name(core::writing_name(target, unique, max), max)).filename() == entry;
}

// The kept picture `kept` back at `target`. When it is a second name of the file still there, the
// rename does nothing and the second name goes. When it cannot go back, it stays under its kept
// name (it may be the only copy of the earlier picture) and the log says where.
bool put_back(const std::string& target, const std::string& kept) {
  if (::rename(kept.c_str(), target.c_str()) == 0) {
    (void)::unlink(kept.c_str());
    return true;
  }
  log_line(fmt::format("[return] the earlier picture could not go back to {} and stays at {}: {}", target, kept,
                       core::os_error_text(errno)));
  return false;
}

}  // namespace

std::string kept_picture_name(const std::string& picture) { return kept_name(picture, name_limit_beside(picture)); }

PlacedPicture::PlacedPicture(std::string target, std::string kept, bool has_kept, int held, dev_t dev, ino_t ino)
    : target_(std::move(target)), kept_(std::move(kept)), has_kept_(has_kept), held_(held), dev_(dev), ino_(ino) {}

PlacedPicture::PlacedPicture(PlacedPicture&& other) noexcept
    : target_(std::move(other.target_)),
      kept_(std::move(other.kept_)),
      has_kept_(other.has_kept_),
      held_(std::exchange(other.held_, -1)),
      dev_(other.dev_),
      ino_(other.ino_) {}

PlacedPicture::~PlacedPicture() {
  if (held_ >= 0) ::close(held_);
}

std::expected<PlacedPicture, std::string> PlacedPicture::place(const std::string& picture, const std::string& target) {
  struct stat own {};
  if (::lstat(picture.c_str(), &own) != 0) return std::unexpected(could_not_write(target, errno));
  const std::string kept = kept_picture_name(picture);
  struct stat earlier {};
  bool has_kept = false;
  int held = -1;
  // A folder is never replaced by a picture: the rename below fails on it.
  if (::lstat(target.c_str(), &earlier) == 0 && !S_ISDIR(earlier.st_mode)) {
    // Locked before it has its kept name, so that it is never seen there unheld.
    held = open_locked(target);
    if (::link(target.c_str(), kept.c_str()) != 0 && (errno == EEXIST || ::rename(target.c_str(), kept.c_str()) != 0)) {
      const int e = errno;
      if (held >= 0) ::close(held);
      return std::unexpected(could_not_write(target, e));
    }
    has_kept = true;
  }
  PlacedPicture placed(target, kept, has_kept, held, own.st_dev, own.st_ino);
  if (::rename(picture.c_str(), target.c_str()) != 0) {
    const int e = errno;
    if (has_kept) put_back(target, kept);
    return std::unexpected(could_not_write(target, e));
  }
  return placed;
}

void PlacedPicture::keep() {
  if (has_kept_) (void)::unlink(kept_.c_str());
}

void PlacedPicture::undo(bool superseded) {
  struct stat now {};
  const bool ours = ::lstat(target_.c_str(), &now) == 0 && now.st_dev == dev_ && now.st_ino == ino_;
  if (!ours) {
    if (has_kept_ && superseded) (void)::unlink(kept_.c_str());
    else if (has_kept_)
      log_line(
          fmt::format("[return] another picture took {} meanwhile; the earlier picture stays at {}", target_, kept_));
    return;
  }
  if (has_kept_) put_back(target_, kept_);
  else (void)::unlink(target_.c_str());
}

void restore_kept_picture(const std::string& target) {
  if (target.find('\0') != std::string::npos) return;
  const fs::path folder = fs::path(target).parent_path();
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.empty() ? "." : folder.c_str()), &::closedir);
  if (!dir) return;
  // The kept pictures, the one kept first (its name changed longest ago) first.
  const std::size_t max = name_limit_beside(target);
  std::vector<std::pair<struct timespec, std::string>> kept;
  while (const dirent* e = ::readdir(dir.get())) {
    struct stat st {};
    if (is_kept_name(target, e->d_name, max) &&
        ::fstatat(::dirfd(dir.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      kept.emplace_back(st.st_ctim, (folder / e->d_name).string());
  }
  std::ranges::sort(kept, [](const auto& a, const auto& b) {
    return std::pair(a.first.tv_sec, a.first.tv_nsec) < std::pair(b.first.tv_sec, b.first.tv_nsec);
  });
  for (const auto& [changed, name] : kept) {
    const int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    // A live send-back holds the picture it keeps; where locks do not work none can be told apart.
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    if (!held && put_back(target, name))
      log_line(fmt::format("[return] the earlier picture kept at {} is back at {}", name, target));
    ::close(fd);
    if (!held) return;
  }
}

}  // namespace lq::app

// Writing the user's files: through a temporary of the writer's own beside the target that takes
// the final name only once it is whole and on disk, and only the writer's own file; writers of a
// name that readers know take turns through a lock file beside it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "lq/core/files/write.h"
#include "own_files.h"

namespace lq::core {
namespace {

constexpr std::string_view kWritingMark = ".lq-writing.";
constexpr std::size_t kUniqueDigits = 8;
// The name limit of a folder that does not tell its own, and the most any name may have: FAT and
// exFAT answer 1530, counting bytes of UTF-16 units, yet hold 255 characters at most.
constexpr std::size_t kDefaultNameMax = 255;
// An unlocked temporary unchanged for this long is taken for a killed writer's. Locks do not
// reach from one machine to another on a shared folder, so an unlocked temporary may still be
// another machine's live one; none of those goes an hour without a write.
constexpr auto kAbandonedAfter = std::chrono::hours(1);
// How many names a writer tries for its temporary, and how many files that are no lock file it
// removes from a lock file's name, before it gives up.
constexpr int kTries = 64;
// How many writers of one fixed name a writer lets go first before it gives up.
constexpr int kTurns = 1000;
// How long a writer of a fixed-name file waits for the one before it (or for a lock file's name
// that another computer removed to be known as gone), and how often it looks.
constexpr auto kLockDeadline = std::chrono::seconds(5);
constexpr auto kLockPoll = std::chrono::milliseconds(16);
constexpr const char* kStillWriting = "another save of this file has not finished";

// Eight hexadecimal digits that no other writer of this or another process is likely to pick;
// the exclusive create below settles the rare clash.
std::string random_unique_part() {
  static std::atomic<std::uint32_t> counter{0};
  std::uint32_t v = 0;
  if (::getrandom(&v, sizeof v, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof v)) {
    const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    v = static_cast<std::uint32_t>(now ^ (now >> 32)) ^ (static_cast<std::uint32_t>(::getpid()) << 16);
  }
  return fmt::format("{:0{}x}", v + counter.fetch_add(0x9E3779B9u), kUniqueDigits);
}

std::atomic<detail::UniquePartSource> g_unique_part{&random_unique_part};
// How long a writer of a fixed-name file waits for the one before it (replace_lock_deadline).
std::atomic<std::chrono::milliseconds::rep> g_lock_deadline_ms{
    std::chrono::duration_cast<std::chrono::milliseconds>(kLockDeadline).count()};

// Whether the file `fd` is the one at `name`.
bool is_at(int fd, const std::string& name) {
  struct stat own {
  }, named{};
  return ::fstat(fd, &own) == 0 && ::lstat(name.c_str(), &named) == 0 && same_file(own, named);
}

// At most `max` bytes of `text`, never ending inside a UTF-8 sequence.
std::string_view utf8_prefix(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text;
  std::size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

// The stem and extension of a file name: the extension is the text after the last "."; none for
// "..", a name without "." and a name whose only "." leads.
struct NameParts {
  std::string_view stem, ext;
  bool has_ext = false;
};

NameParts split_name(std::string_view name) {
  const std::size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0 || name == "..") return {name, {}, false};
  return {name.substr(0, dot), name.substr(dot + 1), true};
}

// The stem and the extension shortened, the stem first, never inside a UTF-8 sequence, so that
// together with `fixed` more bytes they take at most `name_max` bytes.
std::pair<std::string, std::string> fitted(NameParts parts, std::size_t fixed, std::size_t name_max) {
  const std::size_t room = name_max > fixed ? name_max - fixed : 0;
  const std::string_view ext = utf8_prefix(parts.ext, room);
  return {std::string(utf8_prefix(parts.stem, room - ext.size())), std::string(ext)};
}

// The temporaries of one target are "{stem}.lq-writing.{unique}.{ext}" in its folder, the stem
// (and, should even that not do, the extension) shortened so that the name fits the folder.
struct TemporaryParts {
  std::filesystem::path folder;
  std::string stem, ext;

  std::string name(std::string_view unique) const { return fmt::format("{}{}{}.{}", stem, kWritingMark, unique, ext); }
  // Whether `entry` is one of these temporaries as this program names them.
  bool holds(std::string_view entry) const {
    const std::size_t head = stem.size() + kWritingMark.size();
    if (entry.size() != head + kUniqueDigits + 1 + ext.size() || !entry.starts_with(stem) ||
        entry.substr(stem.size(), kWritingMark.size()) != kWritingMark || !entry.ends_with("." + ext))
      return false;
    return std::ranges::all_of(entry.substr(head, kUniqueDigits),
                               [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  }
};

TemporaryParts temporary_parts(const std::string& path, std::size_t unique_size, std::size_t name_max) {
  const std::filesystem::path target(path);
  const std::string name = target.filename().string();
  auto [stem, ext] = fitted(split_name(name), kWritingMark.size() + unique_size + 1, name_max);
  return {target.parent_path(), std::move(stem), std::move(ext)};
}

bool unchanged_for_long(const struct stat& st) {
  const auto changed = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(st.st_mtim.tv_sec)));
  return std::chrono::system_clock::now() - changed >= kAbandonedAfter;
}

// Removes `name` in `folder` when it is a regular file that no writer holds locked any more and,
// unless `any_age`, that has not been written to for a long while.
void remove_if_unheld(int folder, const char* name, bool any_age) {
  struct stat named {};
  if (::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode)) return;
  const int fd = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat held {};
  if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && (any_age || unchanged_for_long(held)) &&
      ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      same_file(held, named))
    ::unlinkat(folder, name, 0);
  ::close(fd);
}

// Temporaries of the same target that a killed or failed writer left behind (with `any_age`, every
// one no writer holds). A writer holds its temporary locked until the file has its final name, so
// a live writer's file on this machine is never taken; one of another machine's writers is
// written to all the while, so it stays too unless `any_age`.
void remove_unheld_temporaries(const TemporaryParts& parts, bool any_age) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(parts.folder.empty() ? "." : parts.folder.c_str()), &::closedir);
  if (!dir) return;
  while (const dirent* e = ::readdir(dir.get()))
    if (parts.holds(e->d_name)) remove_if_unheld(::dirfd(dir.get()), e->d_name, any_age);
}

// The new temporary `fd` at `name` locked for its writer: false when a remover of abandoned
// temporaries got to it first (it goes; the writer takes another name). Where the file system
// has no locks the file stays unlocked, and no remover can take it either.
bool lock_as_writer(int fd, const std::string& name) {
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return errno != EWOULDBLOCK;
  return is_at(fd, name);
}

// A new, empty temporary beside the target, made by this writer alone and never through a link,
// noted among the process's own files (own_files.h), and locked for as long as its descriptor is
// open.
struct Temporary {
  std::unique_ptr<OwnFile> file;
  int fd;
  const std::string& name;
  explicit Temporary(std::unique_ptr<OwnFile> made) : file(std::move(made)), fd(file->fd()), name(file->name()) {}
};

// The system's errno when no temporary could be made.
std::expected<Temporary, int> create_temporary(const std::string& path) {
  const auto parent = std::filesystem::path(path).parent_path();
  const TemporaryParts parts = temporary_parts(path, kUniqueDigits, folder_name_limit(parent.string()));
  remove_unheld_temporaries(parts, false);
  int error = EEXIST;
  for (int i = 0; i < kTries && error == EEXIST; ++i) {
    std::string name = (parts.folder / parts.name(g_unique_part.load()())).string();
    auto made = OwnFile::make(name, OwnFile::Kind::Temporary, 0666);
    if (!made) {
      error = made.error();
      continue;
    }
    // Taken by a remover of abandoned temporaries: closed and forgotten as `made` goes.
    if (lock_as_writer((*made)->fd(), name)) return Temporary(std::move(*made));
  }
  return std::unexpected(error);
}

constexpr auto kFirstPause = std::chrono::milliseconds(1);

// A pause of a writer that looks again at a lock file: `pause` long, cut at `deadline`, each next
// one twice as long up to kLockPoll. False, without a pause, once the deadline has passed.
bool paused_before_next_look(std::chrono::milliseconds& pause, std::chrono::steady_clock::time_point deadline) {
  const auto now = std::chrono::steady_clock::now();
  if (now >= deadline) return false;
  std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
  pause = std::min(pause * 2, kLockPoll);
  return true;
}

enum class LockWait { kLocked, kNoLocks, kTimedOut };

// The lock on `fd`, waited for until `deadline`. A file system without locks (flock failing, as
// on NFS without a lock manager) answers kNoLocks at once.
LockWait wait_for_lock(int fd, std::chrono::steady_clock::time_point deadline) {
  for (auto pause = kFirstPause;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return LockWait::kLocked;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return LockWait::kNoLocks;
    if (!paused_before_next_look(pause, deadline)) return LockWait::kTimedOut;
  }
}

// The writers' lock file of a target, held: an empty file that no data ever goes through. Its
// holder removes it once its own file has the target's name, still holding the lock, so that a
// writer waiting on the removed file finds it gone and takes the name anew.
class HeldLock {
 public:
  HeldLock(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  ~HeldLock() {
    if (is_at(fd_, name_)) ::unlink(name_.c_str());
    ::close(fd_);
  }

 private:
  int fd_;
  std::string name_;
};

// Whether the folder that holds `name` is there.
bool folder_is_there(const std::string& name) {
  const std::filesystem::path folder = std::filesystem::path(name).parent_path();
  struct stat st {};
  return ::stat(folder.empty() ? "." : folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Whether an open of the lock file `name` that failed with `error` may succeed a moment later. On a
// shared folder, this computer may still know the name of a lock file that another computer's
// writer removed, and opening it then fails with ENOENT until the name is looked up anew, which may
// take a second or more (unless the folder itself is gone); where the file system makes the file
// exclusively, opening it fails with EEXIST when another computer made it in the same instant.
bool lock_open_may_pass(int error, const std::string& name) {
  return error == EEXIST || (error == ENOENT && folder_is_there(name));
}

// Opens (making it when none is there) the lock file `name`: a link or anything else that is not a
// regular file goes first, nothing through it. An open that may pass a moment later
// (lock_open_may_pass) is tried again after short pauses until `deadline`. The system's errno when
// it cannot be opened.
std::expected<int, int> open_lock_file(const std::string& name, std::chrono::steady_clock::time_point deadline) {
  int error = EEXIST;
  int removed = 0;
  for (auto pause = kFirstPause;;) {
    const int fd = ::open(name.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
      error = errno;
      if (lock_open_may_pass(error, name)) {
        if (!paused_before_next_look(pause, deadline)) return std::unexpected(error);
        continue;
      }
      if (error != ELOOP) return std::unexpected(error);
    } else {
      struct stat st {};
      if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return fd;
      ::close(fd);
      error = EEXIST;
    }
    if (++removed == kTries) return std::unexpected(error);
    if (::unlink(name.c_str()) != 0 && errno != ENOENT) return std::unexpected(errno);
  }
}

// The writers' lock `name` of `path`, taken. Writers of one target take turns: each holds the lock
// until its file has the target's name. When the writer before does not let go within the
// deadline (stopped, or on a stalled share; at once without `wait`), or the lock file cannot be
// opened, the write fails naming `path`. Where locks do not work (flock failing, or another
// computer's locks unseen on a shared folder) writers no longer take turns, yet each still puts
// only its own whole file at the name.
std::expected<std::unique_ptr<HeldLock>, FileError> take_lock(const std::string& name, const std::string& path,
                                                              bool wait) {
  const auto not_taken = [&](std::string why) {
    return FileError{FileError::Kind::Locked, path, std::move(why), true};
  };
  const FileError busy{FileError::Kind::Busy, path, kStillWriting, true};
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(wait ? g_lock_deadline_ms.load() : 0);
  for (int turn = 0; turn < kTurns; ++turn) {
    auto fd = open_lock_file(name, deadline);
    if (!fd) return std::unexpected(not_taken(os_error_text(fd.error())));
    if (wait_for_lock(*fd, deadline) == LockWait::kTimedOut) {
      ::close(*fd);
      return std::unexpected(busy);
    }
    // Removed by its holder while this writer waited: the next file at the name is the lock.
    if (is_at(*fd, name)) return std::make_unique<HeldLock>(*fd, name);
    ::close(*fd);
  }
  return std::unexpected(busy);
}

// Without a no-replace rename or hard links (many network shares, phone and camera mounts): an
// empty file made exclusively takes the name, then the finished file is renamed over it.
// The placeholder is one of the process's own files until the finished file is about to be
// renamed over it: the program's end removes it before that moment, and never after, while it is
// still the empty file made here.
std::expected<bool, FileError> take_by_exclusive_create(const std::string& temporary, const std::string& name) {
  const auto failed = [&](int error) {
    return std::unexpected(os_file_error(FileError::Kind::Write, name, own_files_ended() ? ECANCELED : error));
  };
  auto made = OwnFile::make(name, OwnFile::Kind::Placeholder, 0600);
  if (!made) {
    if (made.error() == EEXIST) return false;
    return failed(made.error());
  }
  OwnFile& placeholder = **made;
  placeholder.close_descriptor();
  // Only the file made here is replaced; one that took its place since belongs to someone else.
  // Gone since the end began, it was the end that removed it.
  if (!placeholder.at_name()) {
    if (own_files_ended()) return failed(ECANCELED);
    return false;
  }
  // The end has begun: the placeholder is its to remove, and the finished file stays unnamed.
  if (!placeholder.withdraw_from_end()) return failed(ECANCELED);
  if (::rename(temporary.c_str(), name.c_str()) != 0) {
    const int e = errno;
    placeholder.remove_if_still_there();
    return failed(e);
  }
  return true;
}

}  // namespace

namespace detail {
UniquePartSource replace_unique_part_source(UniquePartSource source) {
  return g_unique_part.exchange(source ? source : &random_unique_part);
}

std::chrono::milliseconds replace_lock_deadline(std::chrono::milliseconds deadline) {
  return std::chrono::milliseconds(g_lock_deadline_ms.exchange(deadline.count()));
}
}  // namespace detail

void keep_permissions(int fd, int folder, const std::string& target) {
  struct stat st {};
  if (::fstatat(folder, target.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode)) (void)::fchmod(fd, st.st_mode & 0777);
}

std::size_t folder_name_limit(const std::string& folder) {
  const long limit = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  return limit > 0 ? std::min(static_cast<std::size_t>(limit), kDefaultNameMax) : kDefaultNameMax;
}

std::string numbered_name(const std::string& path, std::uint32_t number, std::size_t name_max) {
  const std::filesystem::path target(path);
  const std::string name = target.filename().string();
  const NameParts parts = split_name(name);
  const std::string mark = fmt::format(" ({})", number);
  const auto [stem, ext] = fitted(parts, mark.size() + (parts.has_ext ? 1 : 0), name_max);
  return (target.parent_path() / (parts.has_ext ? fmt::format("{}{}.{}", stem, mark, ext) : stem + mark)).string();
}

void remove_leftovers(const std::string& path, const std::string& lock) {
  if (path.find('\0') != std::string::npos || lock.find('\0') != std::string::npos) return;
  const auto folder = [](const std::string& p) { return std::filesystem::path(p).parent_path().string(); };
  remove_unheld_temporaries(temporary_parts(path, kUniqueDigits, folder_name_limit(folder(path))), true);
  if (lock.empty()) return;
  remove_unheld_temporaries(temporary_parts(lock, kUniqueDigits, folder_name_limit(folder(lock))), true);
  remove_if_unheld(AT_FDCWD, lock.c_str(), true);
}

std::string writing_name(const std::string& path, std::string_view unique, std::size_t name_max) {
  const TemporaryParts parts = temporary_parts(path, unique.size(), name_max);
  return (parts.folder / parts.name(unique)).string();
}

bool is_writing_temporary(std::string_view file_name) { return file_name.find(kWritingMark) != std::string_view::npos; }

std::string lock_name(const std::string& target, std::string_view suffix) {
  return fmt::format("{}.{}", target, suffix);
}

std::expected<bool, FileError> take_free_name(const std::string& temporary, const std::string& name) {
  if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  // A file system without the no-replace rename: a second name for the finished file, then the
  // temporary name goes. A real failure (no access, a full disk) comes back from the last form.
  if (::link(temporary.c_str(), name.c_str()) == 0) {
    ::unlink(temporary.c_str());
    return true;
  }
  if (errno == EEXIST) return false;
  return take_by_exclusive_create(temporary, name);
}

namespace {

using WriteFn = std::function<std::expected<void, std::string>(std::FILE*)>;

// Whether the file `fd`, just renamed onto `path`, was put there: it is there, or no name holds it
// any more (a later save has replaced it, or a reader has read it and removed it). On a network
// folder a file removed from another computer may no longer answer a look through its descriptor
// at all (ENOENT, ESTALE): that too is a file that was put and has gone since.
bool put_at(int fd, const std::string& path) {
  if (is_at(fd, path)) return true;
  struct stat own {};
  if (::fstat(fd, &own) == 0) return own.st_nlink == 0;
  return errno == ENOENT || errno == ESTALE;
}

// write_file_safely through a unique temporary of this writer's own; with `lock`, holding that
// lock meanwhile, the temporary named after the lock file ("{stem}.lq-writing.{unique}.{ext}" of
// the lock's name, so that readers passing over the lock file pass over it too).
std::expected<void, FileError> write_through_temporary(const std::string& path, const WriteFn& write,
                                                       const WritePlacement& placement, const LockFile* lock) {
  using enum FileError::Kind;
  if (path.find('\0') != std::string::npos || (lock && lock->name.find('\0') != std::string::npos))
    return std::unexpected(os_file_error(Write, path, EINVAL));
  // Counted before the look at the end, so that an end that begins meanwhile waits for this write.
  const WriteUnderWay under_way(path);
  // No write starts after the end: not even its lock file is taken.
  if (!new_write_allowed()) return std::unexpected(os_file_error(Write, path, ECANCELED));
  std::unique_ptr<HeldLock> held_lock;
  if (lock) {
    auto taken = take_lock(lock->name, path, lock->wait);
    if (!taken) return std::unexpected(std::move(taken.error()));
    held_lock = std::move(*taken);
  }
  auto created = create_temporary(lock ? lock->name : path);
  if (!created) return std::unexpected(os_file_error(Write, path, created.error()));
  // The temporary stays locked (its own descriptor open) until it has its final name or is gone.
  const Temporary& held = *created;
  const std::string& tmp = held.name;
  if (!placement.place) keep_permissions(held.fd, AT_FDCWD, path);
  const int fd = ::fcntl(held.fd, F_DUPFD_CLOEXEC, 0);
  std::FILE* file = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
  if (!file) {
    const int e = errno;
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected(os_file_error(Write, path, e));
  }
  std::setvbuf(file, nullptr, _IOFBF, 1 << 16);
  auto fail = [&](FileError why) -> std::expected<void, FileError> {
    if (file) std::fclose(file);
    // Only while the name is still this writer's: another writer's file may have taken it.
    if (is_at(held.fd, tmp)) ::unlink(tmp.c_str());
    return std::unexpected(std::move(why));
  };
  const auto written_as = [&](std::string text) { return FileError{Write, path, std::move(text)}; };
  const auto lost = [&](int error) { return FileError{Lost, path, os_error_text(error), true}; };
  if (auto ok = write(file); !ok) return fail(written_as(ok.error()));
  if (std::fflush(file) != 0 || ((!lock || lock->durable) && ::fsync(::fileno(file)) != 0))
    return fail(os_file_error(Write, path, errno));
  const int closed = std::fclose(file);
  file = nullptr;
  if (closed != 0) return fail(os_file_error(Write, path, errno));
  // Only this writer's own file takes the name: one gone from under its writer, or replaced by
  // another (taken by another computer's writer on a shared folder), fails the write, whatever
  // now stands at its name.
  if (!is_at(held.fd, tmp)) return fail(lost(ENOENT));
  if (placement.before_naming)
    if (auto ok = placement.before_naming(); !ok) return fail(written_as(ok.error()));
  if (placement.place) {
    if (auto ok = placement.place(tmp); !ok) return fail(written_as(ok.error()));
    return {};
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int e = errno;
    if (!is_at(held.fd, tmp)) return fail(lost(e));
    return fail(FileError{Write, path, os_error_text(e), placement.name_target});
  }
  if (!put_at(held.fd, path)) return fail(lost(ENOENT));
  return {};
}

WriteFn bytes_writer(std::string_view bytes) {
  return [bytes](std::FILE* f) -> std::expected<void, std::string> {
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size())
      return std::unexpected(os_error_text(errno));
    return {};
  };
}

}  // namespace

std::expected<void, FileError> write_file_safely(const std::string& path, const WriteFn& write,
                                                 const WritePlacement& placement) {
  return write_through_temporary(path, write, placement, nullptr);
}

std::expected<void, FileError> write_bytes_safely(const std::string& path, std::string_view bytes,
                                                  const WritePlacement& placement) {
  return write_through_temporary(path, bytes_writer(bytes), placement, nullptr);
}

std::expected<void, FileError> write_bytes_safely(const std::string& path, std::string_view bytes, const LockFile& lock,
                                                  const WritePlacement& placement) {
  return write_through_temporary(path, bytes_writer(bytes), placement, &lock);
}

}  // namespace lq::core

// Safe file access shared by every reader and writer of user files: opening only regular files
// (never waiting on a pipe or a device), and writing through a temporary of one's own beside the
// target that takes its final name only when it is complete.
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

#include <fmt/format.h>

#include "lq/app/photo.h"
#include "text.h"

namespace lq::app {
namespace {

constexpr const char* kNotRegularFile = "Not a regular file";
constexpr std::string_view kWritingMark = ".lq-writing.";
constexpr std::size_t kUniqueDigits = 8;
// The name limit of a folder that does not tell its own, and the most any name may have: FAT and
// exFAT answer 1530, counting bytes of UTF-16 units, yet hold 255 characters at most.
constexpr std::size_t kDefaultNameMax = 255;
// An unlocked temporary unchanged for this long is taken for a killed writer's. Locks do not
// reach from one machine to another on a shared folder, so an unlocked temporary may still be
// another machine's live one; none of those goes an hour without a write.
constexpr auto kAbandonedAfter = std::chrono::hours(1);
constexpr int kTries = 64;
// How many writers of one fixed-name temporary a writer lets go first before it gives up.
constexpr int kTurns = 1000;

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

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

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

// Removes `name` in `folder` when it is a regular file that no writer holds locked any more and
// that has not been written to for a long while.
void remove_if_abandoned(int folder, const char* name) {
  struct stat named {};
  if (::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode)) return;
  const int fd = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat held {};
  if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && unchanged_for_long(held) &&
      ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      same_file(held, named))
    ::unlinkat(folder, name, 0);
  ::close(fd);
}

// Temporaries of the same target that a killed or failed writer left behind. A writer holds its
// temporary locked until the file has its final name, so a live writer's file on this machine is
// never taken; one of another machine's writers is written to all the while, so it stays too.
void remove_abandoned_temporaries(const TemporaryParts& parts) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(parts.folder.empty() ? "." : parts.folder.c_str()), &::closedir);
  if (!dir) return;
  while (const dirent* e = ::readdir(dir.get()))
    if (parts.holds(e->d_name)) remove_if_abandoned(::dirfd(dir.get()), e->d_name);
}

// The new temporary `fd` at `name` locked for its writer: false when a remover of abandoned
// temporaries got to it first (it goes; the writer takes another name). Where the file system
// has no locks the file stays unlocked, and no remover can take it either.
bool lock_as_writer(int fd, const std::string& name) {
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return errno != EWOULDBLOCK;
  struct stat held {
  }, named{};
  return ::fstat(fd, &held) == 0 && ::lstat(name.c_str(), &named) == 0 && same_file(held, named);
}

// A new, empty temporary beside `path`, made by this call alone and never through a link, and
// locked for as long as its descriptor is open.
struct Temporary {
  int fd = -1;
  std::string name;
  Temporary(int f, std::string n) : fd(f), name(std::move(n)) {}
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;
  ~Temporary() { ::close(fd); }
};

std::expected<std::unique_ptr<Temporary>, std::string> create_temporary(const std::string& path) {
  const auto parent = std::filesystem::path(path).parent_path();
  const TemporaryParts parts = temporary_parts(path, kUniqueDigits, folder_name_limit(parent.string()));
  remove_abandoned_temporaries(parts);
  int error = EEXIST;
  for (int i = 0; i < kTries && error == EEXIST; ++i) {
    std::string name = (parts.folder / parts.name(g_unique_part.load()())).string();
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      error = errno;
      continue;
    }
    if (lock_as_writer(fd, name)) return std::make_unique<Temporary>(fd, std::move(name));
    ::close(fd);
  }
  return std::unexpected(detail::os_error_text(error));
}

// The lock on the temporary `fd` at `name`, waited for: true once this writer holds it and the
// file is still the one at the name. Where the file system has no locks, true at once.
bool wait_for_lock(int fd, const std::string& name) {
  int locked;
  while ((locked = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
  }
  if (locked != 0) return true;
  struct stat held {
  }, named{};
  return ::fstat(fd, &held) == 0 && ::lstat(name.c_str(), &named) == 0 && same_file(held, named);
}

// The temporary of the fixed name `name`, made anew for this writer alone. Writers of one target
// take turns: each holds the temporary locked from its creation until it has the target's name
// (the lock goes with it), and the next one waits for that lock. A file at the name whose lock
// is free once taken is a killed writer's and goes.
std::expected<std::unique_ptr<Temporary>, std::string> take_fixed_temporary(const std::string& name) {
  int error = EEXIST;
  for (int i = 0; i < kTurns && error == EEXIST; ++i) {
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      if (wait_for_lock(fd, name)) return std::make_unique<Temporary>(fd, name);
      ::close(fd);
      continue;
    }
    if (errno != EEXIST) return std::unexpected(detail::os_error_text(errno));
    const int other = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    // Not a file to wait for (a link, say): it goes, as any leftover does.
    if (other < 0 && errno != ENOENT && ::unlink(name.c_str()) != 0 && errno != ENOENT)
      return std::unexpected(detail::os_error_text(errno));
    if (other >= 0) {
      if (wait_for_lock(other, name) && ::unlink(name.c_str()) != 0 && errno != ENOENT) error = errno;
      ::close(other);
    }
  }
  return std::unexpected(detail::os_error_text(error));
}

// Without a no-replace rename or hard links (many network shares, phone and camera mounts): an
// empty file made exclusively takes the name, then the finished file is renamed over it.
std::expected<bool, std::string> claim_by_exclusive_create(const std::string& temporary, const std::string& name) {
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    return std::unexpected(detail::os_error_text(errno));
  }
  struct stat claimed {
  }, named{};
  const bool known = ::fstat(fd, &claimed) == 0;
  ::close(fd);
  // Only the file made here is replaced; one that took its place since belongs to someone else.
  if (!known || ::lstat(name.c_str(), &named) != 0 || !same_file(claimed, named)) return false;
  if (::rename(temporary.c_str(), name.c_str()) != 0) {
    const int e = errno;
    if (::lstat(name.c_str(), &named) == 0 && same_file(claimed, named)) ::unlink(name.c_str());
    return std::unexpected(detail::os_error_text(e));
  }
  return true;
}

}  // namespace

namespace detail {
UniquePartSource replace_unique_part_source(UniquePartSource source) {
  return g_unique_part.exchange(source ? source : &random_unique_part);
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

std::string writing_name(const std::string& path, std::string_view unique, std::size_t name_max) {
  const TemporaryParts parts = temporary_parts(path, unique.size(), name_max);
  return (parts.folder / parts.name(unique)).string();
}

std::expected<bool, std::string> claim_new_name(const std::string& temporary, const std::string& name) {
  if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  // A file system without the no-replace rename: a second name for the finished file, then the
  // temporary name goes. A real failure (no access, a full disk) comes back from the last form.
  if (::link(temporary.c_str(), name.c_str()) == 0) {
    ::unlink(temporary.c_str());
    return true;
  }
  if (errno == EEXIST) return false;
  return claim_by_exclusive_create(temporary, name);
}

std::expected<int, std::string> open_regular_file(const std::string& path) {
  if (path.find('\0') != std::string::npos) return std::unexpected(detail::os_error_text(EINVAL));
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(detail::os_error_text(errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(detail::os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string(kNotRegularFile));
  // Without waiting, should a pipe have taken the name meanwhile; checked again once open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(detail::os_error_text(errno));
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(S_ISDIR(st.st_mode) ? detail::os_error_text(EISDIR) : std::string(kNotRegularFile));
  }
  (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

std::expected<std::FILE*, std::string> open_regular_stream(const std::string& path) {
  auto fd = open_regular_file(path);
  if (!fd) return std::unexpected(fd.error());
  std::FILE* file = ::fdopen(*fd, "rb");
  if (!file) {
    const int e = errno;
    ::close(*fd);
    return std::unexpected(detail::os_error_text(e));
  }
  return file;
}

namespace {

using WriteFn = std::function<std::expected<void, std::string>(std::FILE*)>;

// write_file_safely through a unique temporary, or the fixed one when `fixed` is given.
std::expected<void, std::string> write_through_temporary(const std::string& path, const WriteFn& write,
                                                         const WritePlacement& placement, const FixedTemporary* fixed) {
  if (path.find('\0') != std::string::npos || (fixed && fixed->name.find('\0') != std::string::npos))
    return std::unexpected(detail::os_error_text(EINVAL));
  auto created = fixed ? take_fixed_temporary(fixed->name) : create_temporary(path);
  if (!created) return std::unexpected(created.error());
  // The temporary stays locked (its own descriptor open) until it has its final name or is gone.
  const Temporary& held = **created;
  const std::string& tmp = held.name;
  if (!placement.claim) keep_permissions(held.fd, AT_FDCWD, path);
  const int fd = ::fcntl(held.fd, F_DUPFD_CLOEXEC, 0);
  std::FILE* file = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
  if (!file) {
    const int e = errno;
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected(detail::os_error_text(e));
  }
  std::setvbuf(file, nullptr, _IOFBF, 1 << 16);
  auto fail = [&](std::string why) -> std::expected<void, std::string> {
    if (file) std::fclose(file);
    // Only while the name is still this writer's: another writer's file may have taken it.
    struct stat own {
    }, named{};
    if (::fstat(held.fd, &own) == 0 && ::lstat(tmp.c_str(), &named) == 0 && same_file(own, named))
      ::unlink(tmp.c_str());
    return std::unexpected(std::move(why));
  };
  if (auto ok = write(file); !ok) return fail(ok.error());
  if (std::fflush(file) != 0 || ((!fixed || fixed->durable) && ::fsync(::fileno(file)) != 0))
    return fail(detail::os_error_text(errno));
  const int closed = std::fclose(file);
  file = nullptr;
  if (closed != 0) return fail(detail::os_error_text(errno));
  if (placement.claim) {
    if (auto ok = placement.claim(tmp); !ok) return fail(ok.error());
    return {};
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int e = errno;
    // A temporary gone from under its writer (taken by another machine's writer on a shared
    // folder) leaves the system's text alone without a name to go with it.
    struct stat st {};
    const bool gone = e == ENOENT && ::lstat(tmp.c_str(), &st) != 0;
    const std::string why = detail::os_error_text(e);
    return fail(placement.name_target || gone ? fmt::format("Could not write {}: {}", path, why) : why);
  }
  return {};
}

WriteFn bytes_writer(std::string_view bytes) {
  return [bytes](std::FILE* f) -> std::expected<void, std::string> {
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size())
      return std::unexpected(detail::os_error_text(errno));
    return {};
  };
}

}  // namespace

std::expected<void, std::string> write_file_safely(const std::string& path, const WriteFn& write,
                                                   const WritePlacement& placement) {
  return write_through_temporary(path, write, placement, nullptr);
}

std::expected<void, std::string> write_bytes_safely(const std::string& path, std::string_view bytes,
                                                    const WritePlacement& placement) {
  return write_through_temporary(path, bytes_writer(bytes), placement, nullptr);
}

std::expected<void, std::string> write_bytes_safely(const std::string& path, std::string_view bytes,
                                                    const FixedTemporary& temporary, const WritePlacement& placement) {
  return write_through_temporary(path, bytes_writer(bytes), placement, &temporary);
}

}  // namespace lq::app

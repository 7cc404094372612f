// Safe file access shared by every reader and writer of user files: opening only regular files
// (never waiting on a pipe or a device), and writing through a temporary of one's own beside the
// target that takes its final name only when it is complete.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include <fmt/format.h>

#include "lq/app/photo.h"
#include "text.h"

namespace lq::app {
namespace {

constexpr const char* kNotRegularFile = "Not a regular file";

// Eight hexadecimal digits that no other writer of this or another process is likely to pick;
// the exclusive create below settles the rare clash.
std::string unique_part() {
  static std::atomic<std::uint32_t> counter{0};
  std::uint32_t v = 0;
  if (::getrandom(&v, sizeof v, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof v)) {
    const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    v = static_cast<std::uint32_t>(now ^ (now >> 32)) ^ (static_cast<std::uint32_t>(::getpid()) << 16);
  }
  return fmt::format("{:08x}", v + counter.fetch_add(0x9E3779B9u));
}

// A new, empty temporary beside `path`, made by this call alone and never through a link.
std::expected<std::pair<int, std::string>, std::string> create_temporary(const std::string& path) {
  constexpr int kTries = 64;
  int error = EEXIST;
  for (int i = 0; i < kTries && error == EEXIST; ++i) {
    std::string name = writing_name(path, unique_part());
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return std::pair{fd, std::move(name)};
    error = errno;
  }
  return std::unexpected(detail::os_error_text(error));
}

}  // namespace

void keep_permissions(int fd, int folder, const std::string& target) {
  struct stat st {};
  if (::fstatat(folder, target.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode)) (void)::fchmod(fd, st.st_mode & 0777);
}

std::string writing_name(const std::string& path, std::string_view unique) {
  const std::filesystem::path target(path);
  const std::string name = target.filename().string();
  const std::size_t dot = name.find_last_of('.');
  const bool has_ext = dot != std::string::npos && dot != 0 && name != "..";
  const std::string stem = has_ext ? name.substr(0, dot) : name;
  const std::string ext = has_ext ? name.substr(dot + 1) : std::string();
  return (target.parent_path() / fmt::format("{}.lq-writing.{}.{}", stem, unique, ext)).string();
}

std::expected<bool, std::string> claim_new_name(const std::string& temporary, const std::string& name) {
  if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return std::unexpected(detail::os_error_text(errno));
  // A file system without the no-replace rename: a second name for the finished file, then the
  // temporary name goes.
  if (::link(temporary.c_str(), name.c_str()) != 0) {
    if (errno == EEXIST) return false;
    return std::unexpected(detail::os_error_text(errno));
  }
  ::unlink(temporary.c_str());
  return true;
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

std::expected<void, std::string> write_file_safely(const std::string& path,
                                                   const std::function<std::expected<void, std::string>(std::FILE*)>& write,
                                                   const WritePlacement& placement) {
  if (path.find('\0') != std::string::npos) return std::unexpected(detail::os_error_text(EINVAL));
  auto created = create_temporary(path);
  if (!created) return std::unexpected(created.error());
  const auto [fd, tmp] = *created;
  if (!placement.claim) keep_permissions(fd, AT_FDCWD, path);
  std::FILE* file = ::fdopen(fd, "wb");
  if (!file) {
    const int e = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected(detail::os_error_text(e));
  }
  std::setvbuf(file, nullptr, _IOFBF, 1 << 16);
  auto fail = [&](std::string why) -> std::expected<void, std::string> {
    if (file) std::fclose(file);
    ::unlink(tmp.c_str());
    return std::unexpected(std::move(why));
  };
  if (auto ok = write(file); !ok) return fail(ok.error());
  if (std::fflush(file) != 0 || ::fsync(::fileno(file)) != 0) return fail(detail::os_error_text(errno));
  const int closed = std::fclose(file);
  file = nullptr;
  if (closed != 0) return fail(detail::os_error_text(errno));
  if (placement.claim) {
    if (auto ok = placement.claim(tmp); !ok) return fail(ok.error());
    return {};
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const std::string why = detail::os_error_text(errno);
    return fail(placement.name_target ? fmt::format("Could not write {}: {}", path, why) : why);
  }
  return {};
}

}  // namespace lq::app

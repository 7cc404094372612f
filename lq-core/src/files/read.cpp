// Opening and reading files safely: only a regular file is opened (a pipe, a device or a folder
// is refused at once, never waited on), and never more than the caller's cap is read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "lq/core/files/read.h"

namespace lq::core {
namespace {

constexpr std::size_t kChunk = 1 << 16;

// A descriptor closed when it goes out of scope.
struct OpenFile {
  int fd = -1;
  explicit OpenFile(int f) : fd(f) {}
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() {
    if (fd >= 0) ::close(fd);
  }
};

// `path` opened for reading when it is a regular file, with its size as the system tells it
// (none for many files of /proc). Opened without waiting, should a pipe have the name; a
// terminal never becomes this process's own.
struct Opened {
  std::unique_ptr<OpenFile> file;
  std::uint64_t size = 0;
};

std::expected<Opened, FileError> open_for_reading(const std::string& path) {
  using enum FileError::Kind;
  if (path.find('\0') != std::string::npos) return std::unexpected(os_file_error(Open, path, EINVAL));
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::unexpected(os_file_error(Open, path, errno));
  auto file = std::make_unique<OpenFile>(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(os_file_error(Open, path, errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(os_file_error(NotRegular, path, EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(FileError{NotRegular, path, "Not a regular file"});
  (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return Opened{std::move(file), st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0};
}

FileError too_large(const std::string& path) { return os_file_error(FileError::Kind::TooLarge, path, EFBIG); }

// Appends what is left of `fd`, the file at `path`, to `out` until it holds `max_bytes`: true when
// the file ended there, false when there was more; the system's error when a read fails.
std::expected<bool, FileError> read_rest(int fd, const std::string& path, std::string& out, std::uint64_t max_bytes) {
  char buf[kChunk];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_file_error(FileError::Kind::Read, path, errno));
    }
    if (n == 0) return true;
    const auto got = static_cast<std::uint64_t>(n);
    if (got > max_bytes - out.size()) {
      out.append(buf, static_cast<std::size_t>(max_bytes - out.size()));
      return false;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace

std::expected<int, FileError> open_regular_file(const std::string& path) {
  auto opened = open_for_reading(path);
  if (!opened) return std::unexpected(std::move(opened.error()));
  return std::exchange(opened->file->fd, -1);
}

std::expected<std::FILE*, FileError> open_regular_stream(const std::string& path) {
  auto fd = open_regular_file(path);
  if (!fd) return std::unexpected(fd.error());
  std::FILE* file = ::fdopen(*fd, "rb");
  if (!file) {
    const int e = errno;
    ::close(*fd);
    return std::unexpected(os_file_error(FileError::Kind::Open, path, e));
  }
  return file;
}

std::expected<std::string, FileError> read_file(const std::string& path, std::uint64_t max_bytes) {
  auto opened = open_for_reading(path);
  if (!opened) return std::unexpected(opened.error());
  if (opened->size > max_bytes) return std::unexpected(too_large(path));
  std::string out;
  out.reserve(static_cast<std::size_t>(opened->size));
  // The cap holds while reading too: a file that grows, or tells no size, is cut off.
  auto whole = read_rest(opened->file->fd, path, out, max_bytes);
  if (!whole) return std::unexpected(whole.error());
  if (!*whole) return std::unexpected(too_large(path));
  return out;
}

std::expected<std::string, FileError> read_file_head(const std::string& path, std::uint64_t max_bytes) {
  auto opened = open_for_reading(path);
  if (!opened) return std::unexpected(opened.error());
  std::string out;
  auto read = read_rest(opened->file->fd, path, out, max_bytes);
  if (!read) return std::unexpected(read.error());
  return out;
}

std::expected<FileTail, FileError> read_file_tail(const std::string& path, std::uint64_t max_bytes) {
  auto opened = open_for_reading(path);
  if (!opened) return std::unexpected(opened.error());
  const std::uint64_t start = opened->size > max_bytes ? opened->size - max_bytes : 0;
  if (start > 0 && ::lseek(opened->file->fd, static_cast<off_t>(start), SEEK_SET) < 0)
    return std::unexpected(os_file_error(FileError::Kind::Read, path, errno));
  FileTail tail;
  tail.cut = start > 0;
  auto read = read_rest(opened->file->fd, path, tail.bytes, max_bytes);
  if (!read) return std::unexpected(read.error());
  return tail;
}

}  // namespace lq::core

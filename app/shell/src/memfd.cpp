#include "memfd.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lq::shell {
namespace {

constexpr int kSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// A block that can neither shrink nor change under its reader, of the size announced.
std::expected<void, std::string> check_block(int fd, std::size_t size) {
  int seals = fcntl(fd, F_GET_SEALS);
  if (seals < 0 || (seals & (F_SEAL_SHRINK | F_SEAL_WRITE)) != (F_SEAL_SHRINK | F_SEAL_WRITE))
    return std::unexpected(std::string("block is not sealed"));
  struct stat st {};
  if (fstat(fd, &st) != 0) return std::unexpected(errno_text("fstat"));
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) != size)
    return std::unexpected(std::string("block size does not match"));
  return {};
}

}  // namespace

std::expected<int, std::string> memfd_from_bytes(const std::uint8_t* data, std::size_t size) {
  int fd = memfd_create("lq-block", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return std::unexpected(errno_text("memfd_create"));
  if (size > 0 && ftruncate(fd, static_cast<off_t>(size)) != 0) {
    auto e = errno_text("ftruncate");
    close(fd);
    return std::unexpected(e);
  }
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      auto e = errno_text("write");
      close(fd);
      return std::unexpected(e);
    }
    done += static_cast<std::size_t>(n);
  }
  if (fcntl(fd, F_ADD_SEALS, kSeals) != 0) {
    auto e = errno_text("seal");
    close(fd);
    return std::unexpected(e);
  }
  return fd;
}

std::expected<void*, std::string> memfd_map(int fd, std::size_t size) {
  if (size == 0) return std::unexpected(std::string("block is empty"));
  if (auto checked = check_block(fd, size); !checked) return std::unexpected(checked.error());
  void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
  if (map == MAP_FAILED) return std::unexpected(errno_text("mmap"));
  // Mapped for reading in one call rather than one fault per page on first reading; a kernel
  // without it faults them in as they are read.
  madvise(map, size, MADV_POPULATE_READ);
  return map;
}

std::expected<void, std::string> memfd_read(int fd, std::uint8_t* out, std::size_t size) {
  if (auto checked = check_block(fd, size); !checked) return checked;
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = pread(fd, out + done, size - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(errno_text("read"));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace lq::shell

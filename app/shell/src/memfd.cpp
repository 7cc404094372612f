#include "memfd.h"

#include <glib.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <utility>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lq::shell {
namespace {

constexpr int kSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;
constexpr std::size_t kSpareBlocks = 2;
constexpr std::size_t kLargestSpareBlock = std::size_t{32} << 20;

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

// A new unsealed block of `size` bytes; with `allocate`, its memory is taken (and cleared) now
// rather than by the first write.
std::expected<int, std::string> new_block(std::size_t size, bool allocate) {
  int fd = memfd_create("lq-block", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return std::unexpected(errno_text("memfd_create"));
  if (size > 0) {
    const int r = allocate ? fallocate(fd, 0, 0, static_cast<off_t>(size)) : ftruncate(fd, static_cast<off_t>(size));
    if (r != 0) {
      auto e = errno_text(allocate ? "fallocate" : "ftruncate");
      close(fd);
      return std::unexpected(e);
    }
  }
  return fd;
}

// Blocks made ahead, at most one per size and `kSpareBlocks` in all, newest last.
struct Spares {
  std::mutex lock;
  std::deque<std::pair<std::size_t, int>> blocks;
};

Spares& spares() {
  static Spares* const s = new Spares;  // never destroyed: the maker thread may still add one at exit
  return *s;
}

// The spare block of `size` bytes, taken out of the list; -1 when there is none.
int take_spare(std::size_t size) {
  Spares& s = spares();
  std::lock_guard guard(s.lock);
  for (auto it = s.blocks.begin(); it != s.blocks.end(); ++it) {
    if (it->first != size) continue;
    const int fd = it->second;
    s.blocks.erase(it);
    return fd;
  }
  return -1;
}

void make_spare(gpointer data, gpointer) {
  const std::size_t size = GPOINTER_TO_SIZE(data);
  auto fd = new_block(size, true);
  if (!fd) return;  // the next block of that size is then made when it is needed
  Spares& s = spares();
  std::lock_guard guard(s.lock);
  for (const auto& block : s.blocks)
    if (block.first == size) {
      close(*fd);
      return;
    }
  s.blocks.emplace_back(size, *fd);
  if (s.blocks.size() > kSpareBlocks) {
    close(s.blocks.front().second);
    s.blocks.pop_front();
  }
}

}  // namespace

void memfd_make_spare(std::size_t size) {
  if (size < kSpareBlockBytes || size > kLargestSpareBlock) return;
  static GThreadPool* const maker = g_thread_pool_new(make_spare, nullptr, 1, FALSE, nullptr);
  g_thread_pool_push(maker, GSIZE_TO_POINTER(size), nullptr);
}

std::expected<int, std::string> memfd_from_bytes(const std::uint8_t* data, std::size_t size) {
  int fd = take_spare(size);
  if (fd < 0) {
    auto made = new_block(size, false);
    if (!made) return made;
    fd = *made;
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

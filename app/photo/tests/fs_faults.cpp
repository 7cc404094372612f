// The calls of fs_faults.h, defined in the test program itself so that the code under test calls
// them; each forwards to the C library's own (dlsym RTLD_NEXT) unless a fault is set.
#include "fs_faults.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace {

// g_lock guards g_flushes alone; the switch and the error numbers are atomics, read without the
// lock by whichever thread makes a call.
std::atomic<bool> g_active{false};
std::atomic<int> g_rename_error{0}, g_link_error{0}, g_fsync_error{0};
std::mutex g_lock;
std::vector<lq::app::test::Flush> g_flushes;

template <class Fn>
Fn real(const char* name) {
  // RTLD_NEXT looks in the libraries after the program itself; a plain lookup would find the
  // definitions below, which would then call themselves.
  return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

int fail_with(int error) {
  errno = error;
  return -1;
}

// A name or size that cannot be had leaves the defaults of Flush, an empty path and -1. readlink
// adds no terminating zero, so the path is built from the returned length.
void record_flush(int fd) {
  lq::app::test::Flush f;
  char target[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
  if (n > 0) f.path.assign(target, static_cast<std::size_t>(n));
  struct stat st {};
  if (::fstat(fd, &st) == 0) f.size = st.st_size;
  std::lock_guard guard(g_lock);
  g_flushes.push_back(std::move(f));
}

}  // namespace

extern "C" int renameat2(int old_folder, const char* old_name, int new_folder, const char* new_name,
                         unsigned int flags) noexcept {
  static const auto next = real<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
  // A rename without RENAME_NOREPLACE goes through even while the fault is set.
  if ((flags & RENAME_NOREPLACE) != 0)
    if (const int e = g_rename_error.load(); e != 0) return fail_with(e);
  return next(old_folder, old_name, new_folder, new_name, flags);
}

extern "C" int link(const char* from, const char* to) noexcept {
  static const auto next = real<int (*)(const char*, const char*)>("link");
  if (const int e = g_link_error.load(); e != 0) return fail_with(e);
  return next(from, to);
}

extern "C" int fsync(int fd) {
  static const auto next = real<int (*)(int)>("fsync");
  // Recorded before the fault is looked at, so a flush that is made to fail is in the list too.
  if (g_active.load()) record_flush(fd);
  if (const int e = g_fsync_error.load(); e != 0) return fail_with(e);
  return next(fd);
}

namespace lq::app::test {

// The list is emptied and the errors are set before recording starts. The state is global, so two
// objects must not overlap: the end of one turns the faults off for both.
FileSystemFaults::FileSystemFaults(Errors errors) {
  {
    std::lock_guard guard(g_lock);
    g_flushes.clear();
  }
  g_rename_error = errors.rename_noreplace;
  g_link_error = errors.link;
  g_fsync_error = errors.fsync;
  g_active = true;
}

FileSystemFaults::~FileSystemFaults() {
  g_active = false;
  g_rename_error = 0;
  g_link_error = 0;
  g_fsync_error = 0;
}

std::vector<Flush> FileSystemFaults::flushes() const {
  std::lock_guard guard(g_lock);
  return g_flushes;
}

}  // namespace lq::app::test

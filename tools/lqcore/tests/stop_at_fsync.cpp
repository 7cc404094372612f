// Preloaded into lqcore by invoke_files_test.sh: the first fsync of a file under the folder named
// by LQ_STOP_FSYNC_UNDER never returns (or returns LQ_STOP_FSYNC_MS milliseconds late). It writes "[stop] fsync" to
// standard error and waits to be killed there, the file written but not yet under its final name, so that the test
// kills the writer at that point by construction. Every other fsync is the C library's.
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool under_stop_folder(int fd) {
  const char* folder = std::getenv("LQ_STOP_FSYNC_UNDER");
  if (folder == nullptr || *folder == '\0') return false;
  char link[64];
  char path[PATH_MAX];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = ::readlink(link, path, sizeof path - 1);
  if (n <= 0) return false;
  path[n] = '\0';
  const std::size_t len = std::strlen(folder);
  return std::strncmp(path, folder, len) == 0 && path[len] == '/';
}

}  // namespace

extern "C" int fsync(int fd) {
  if (under_stop_folder(fd)) {
    static const char line[] = "[stop] fsync\n";
    (void)!::write(2, line, sizeof line - 1);
    // LQ_STOP_FSYNC_MS: held that long only (a share that answers late), then the real fsync.
    const char* ms = std::getenv("LQ_STOP_FSYNC_MS");
    if (ms == nullptr || *ms == '\0')
      for (;;) ::pause();
    ::usleep(static_cast<useconds_t>(std::atoi(ms)) * 1000);
  }
  using Fsync = int (*)(int);
  static const auto real = reinterpret_cast<Fsync>(::dlsym(RTLD_NEXT, "fsync"));
  return real(fd);
}

/*
 * Finds programs on PATH and runs them in three ways: waiting for all output, waiting within a
 * time limit, or starting and moving on. All three go through spawn, which takes an argument list
 * and no shell; the first two add pipes through spawn_piped. Each started child must be reaped
 * with waitpid, directly or on a thread, or it would remain as a zombie. The limited run reads its
 * pipes on detached threads, which share a PipeText with the caller.
 */
#include "lq/app/platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>
#include <thread>

extern char** environ;

namespace lq::app {
namespace fs = std::filesystem;

namespace {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Setting -1 after the close keeps the destructor from closing the same number again, which
  // might by then belong to another file.
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// The pointers borrow from the strings in argv, which must stay alive and unchanged until the
// spawn is done. A NUL inside an argument is refused because the child would see it cut short. The
// null pointer at the end marks the end of the list.
std::expected<std::vector<char*>, std::string> argv_pointers(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::unexpected(std::string(std::strerror(EINVAL)));
  std::vector<char*> out;
  for (const std::string& a : argv) {
    if (a.find('\0') != std::string::npos) return std::unexpected(std::string(std::strerror(EINVAL)));
    out.push_back(const_cast<char*>(a.c_str()));
  }
  out.push_back(nullptr);
  return out;
}

// Spawns with standard input from /dev/null and standard output and error to `out` and `err`
// (or /dev/null when -1).
std::expected<pid_t, std::string> spawn(const std::vector<std::string>& argv, int out, int err) {
  auto ptrs = argv_pointers(argv);
  if (!ptrs) return std::unexpected(ptrs.error());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The copy made by dup2 has no close-on-exec flag, so the child keeps descriptors 1 and 2 while
  // the pipe ends themselves close at exec.
  if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, 1);
  else posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (err >= 0) posix_spawn_file_actions_adddup2(&actions, err, 2);
  else posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // argv[0] is taken as a path and PATH is not searched. The error number is the return value, not
  // errno.
  const int rc = ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, ptrs->data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::unexpected(std::string(std::strerror(rc)));
  return pid;
}

// Spawns with standard output and error into pipes; `out` and `err` receive their reading ends
// (the caller closes them).
std::expected<pid_t, std::string> spawn_piped(const std::vector<std::string>& argv, int& out, int& err) {
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::unexpected(std::string(std::strerror(errno)));
  Fd out_read(out_pipe[0]), out_write(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return std::unexpected(std::string(std::strerror(errno)));
  Fd err_read(err_pipe[0]), err_write(err_pipe[1]);
  auto pid = spawn(argv, out_write.get(), err_write.get());
  if (!pid) return std::unexpected(pid.error());
  // The parent must let go of its writing ends, or the readers would never see the end of the
  // output after the child exits.
  out_write.reset();
  err_write.reset();
  // The duplicates belong to the caller, while the originals close when the Fd objects go out of
  // scope.
  out = ::fcntl(out_read.get(), F_DUPFD_CLOEXEC, 0);
  err = ::fcntl(err_read.get(), F_DUPFD_CLOEXEC, 0);
  return pid;
}

// Blocks until the child ends and reaps it. A child ended by a signal gives nullopt, just as a
// failed wait does.
std::optional<int> wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return std::nullopt;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> find_program(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos)
    return std::nullopt;
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view rest(path);
  while (true) {
    const std::size_t colon = rest.find(':');
    // An empty entry, such as the middle one in "/usr/local/bin::/usr/bin", is skipped and not
    // read as the current folder. Without a colon, substr takes all that is left.
    const std::string_view dir = rest.substr(0, colon);
    if (!dir.empty()) {
      const fs::path candidate = fs::path(dir) / name;
      struct stat st {};
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

std::expected<ProgramOutput, std::string> run_program(const std::vector<std::string>& argv) {
  int out_fd = -1, err_fd = -1;
  auto pid = spawn_piped(argv, out_fd, err_fd);
  if (!pid) return std::unexpected(pid.error());
  Fd out_read(out_fd), err_read(err_fd);

  ProgramOutput result;
  // Both pipes are watched together: reading one to its end first could leave the child blocked on
  // the other, full one.
  pollfd fds[2] = {{out_read.get(), POLLIN, 0}, {err_read.get(), POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  char buffer[65536];
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // A hang-up counts as readable because bytes may still wait in the pipe; only a read of 0,
      // or an error, ends the stream.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        // poll ignores negative descriptors, so this stream drops out while the other goes on.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  result.exit_code = wait_for(*pid);
  return result;
}

namespace {

// One output of a child, read to its end on a thread of its own so that the child never blocks on
// a full pipe; the reader outlives a caller that stops waiting for it.
struct PipeText {
  std::mutex mutex;
  std::condition_variable done_cv;
  std::string text;
  bool done = false;
};

std::shared_ptr<PipeText> read_in_background(int fd) {
  auto state = std::make_shared<PipeText>();
  std::thread([state, fd] {
    std::string text;
    char buffer[65536];
    while (true) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
      else if (n == 0 || errno != EINTR) break;
    }
    if (fd >= 0) ::close(fd);
    // The lock is taken only to hand over the finished text, so collect can time out while a read
    // is still blocking.
    std::lock_guard lock(state->mutex);
    state->text = std::move(text);
    state->done = true;
    state->done_cv.notify_all();
  }).detach();
  return state;
}

// The text when the reader finished within `limit`.
std::optional<std::string> collect(PipeText& pipe, std::chrono::milliseconds limit) {
  std::unique_lock lock(pipe.mutex);
  if (!pipe.done_cv.wait_for(lock, limit, [&] { return pipe.done; })) return std::nullopt;
  // Moves the text out, so each pipe can be collected only once.
  return std::move(pipe.text);
}

}  // namespace

// The drain limit applies to each output in turn. With a limit of 1000 ms and a drain of 200 ms,
// the child is killed at about 1000 to 1100 ms, as it is checked every 100 ms, and collecting adds
// at most about 400 ms.
std::expected<LimitedRun, std::string> run_program_limited(const std::vector<std::string>& argv,
                                                           std::chrono::milliseconds limit,
                                                           std::chrono::milliseconds drain) {
  int out_fd = -1, err_fd = -1;
  auto pid = spawn_piped(argv, out_fd, err_fd);
  if (!pid) return std::unexpected(pid.error());
  auto out = read_in_background(out_fd);
  auto err = read_in_background(err_fd);

  LimitedRun run;
  const auto start = std::chrono::steady_clock::now();
  while (true) {
    int status = 0;
    const pid_t r = ::waitpid(*pid, &status, WNOHANG);
    if (r == *pid) {
      if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
      break;
    }
    if (r < 0 && errno != EINTR) break;
    if (std::chrono::steady_clock::now() - start >= limit) {
      ::kill(*pid, SIGKILL);
      // Reaps the killed child; its status is dropped, so exit_code is left unset by this path.
      wait_for(*pid);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // A grandchild may hold a pipe open after the child has ended. The closed flags then tell output
  // that was cut off from output that was empty.
  auto err_text = collect(*err, drain);
  run.err_closed = err_text.has_value();
  run.err = err_text.value_or(std::string());
  auto out_text = collect(*out, drain);
  run.out_closed = out_text.has_value();
  run.out = out_text.value_or(std::string());
  return run;
}

std::expected<void, std::string> start_program(const std::vector<std::string>& argv) {
  auto pid = spawn(argv, -1, -1);
  if (!pid) return std::unexpected(pid.error());
  // The thread waits only to reap the child, and its exit code is not reported.
  std::thread([p = *pid] { wait_for(p); }).detach();
  return {};
}

}  // namespace lq::app

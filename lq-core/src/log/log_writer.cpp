#include "lq/core/log/log_writer.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <system_error>

#include "lq/core/log/log_text.h"

namespace lq::core {

namespace {

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a file that refuses the line loses it, not the program its thread
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::uint64_t lines_in(std::string_view text) {
  return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n')));
}

}  // namespace

struct LogWriter::Shared {
  struct Entry {
    std::string text;
    std::uint64_t dropped_after = 0;  // lines left out right after this one
  };
  int file;
  std::size_t capacity;
  std::mutex lock;  // never held across a call on the file
  std::condition_variable moved;
  std::deque<Entry> queue;
  std::size_t bytes = 0;
  bool stopping = false;
  bool abandoned = false;  // stopped while stuck on the file: write nothing more
  std::atomic<std::uint64_t> pushed{0};
  std::atomic<std::uint64_t> written{0};
  std::atomic<bool> ended{false};

  Shared(int f, std::size_t c) : file(f), capacity(c) {}

  void run() {
    for (;;) {
      Entry entry;
      {
        std::unique_lock held(lock);
        moved.wait(held, [&] { return !queue.empty() || stopping; });
        if (queue.empty() || abandoned) break;
        entry = std::move(queue.front());
        queue.pop_front();
        bytes -= entry.text.size();
      }
      write_all(file, entry.text);
      if (entry.dropped_after > 0) write_all(file, dropped_line(entry.dropped_after) + "\n");
      {
        std::lock_guard held(lock);
        written.fetch_add(1);
      }
      moved.notify_all();
    }
    ::close(file);
    {
      std::lock_guard held(lock);
      ended.store(true);
    }
    moved.notify_all();
  }
};

LogWriter::LogWriter(int file, std::size_t capacity) : shared_(std::make_shared<Shared>(file, capacity)) {
  thread_ = std::thread([shared = shared_] {
    ::pthread_setname_np(::pthread_self(), "lq-log-write");
    shared->run();
  });
}

LogWriter::~LogWriter() { stop(LogClock::now() + std::chrono::seconds(1)); }

void LogWriter::push(std::string text) {
  {
    std::lock_guard held(shared_->lock);
    if (shared_->bytes + text.size() > shared_->capacity) {
      // Counted on the last line that waits, so that the writer says so right after it.
      if (!shared_->queue.empty()) {
        shared_->queue.back().dropped_after += lines_in(text);
        return;
      }
      shared_->queue.push_back({{}, lines_in(text)});
    } else {
      shared_->bytes += text.size();
      shared_->queue.push_back({std::move(text)});
    }
    shared_->pushed.fetch_add(1);
  }
  shared_->moved.notify_all();
}

bool LogWriter::flush(LogClock::time_point deadline) {
  std::unique_lock held(shared_->lock);
  const std::uint64_t target = shared_->pushed.load();
  shared_->moved.wait_until(held, deadline, [&] { return shared_->written.load() >= target || shared_->ended.load(); });
  return shared_->written.load() >= target;
}

void LogWriter::stop(LogClock::time_point deadline) {
  if (!thread_.joinable()) return;
  {
    std::lock_guard held(shared_->lock);
    shared_->stopping = true;
  }
  shared_->moved.notify_all();
  std::unique_lock held(shared_->lock);
  const bool ended = shared_->moved.wait_until(held, deadline, [&] { return shared_->ended.load(); });
  if (!ended) shared_->abandoned = true;
  held.unlock();
  if (ended) thread_.join();
  else thread_.detach();
}

bool LogWriter::written_all() const noexcept { return shared_->written.load() >= shared_->pushed.load(); }

std::string LogWriter::dropped_line(std::uint64_t n) {
  return fmt::format("[app] {} {} of the log {} left out here: its file did not take them in time", n,
                     n == 1 ? "line" : "lines", n == 1 ? "was" : "were");
}

// The program's own writer, and the pipe that standard error became.
namespace {

struct ProgramLog {
  LogWriter* writer = nullptr;  // never destroyed: a thread may log while the process ends
  int file = -1;                // the log's file, for standard error once the writer stops
  int pipe_read = -1;
  int wake = -1;
  std::thread reader;
  std::atomic<bool> running{false};
  std::atomic<bool> holding{false};  // the reader has read text it has not queued yet
};

ProgramLog& program_log() {
  static auto* log = new ProgramLog;
  return *log;
}

// The same, for a signal handler, which may not run the first call's initialisation: set once the
// writer runs.
std::atomic<ProgramLog*> g_running_log{nullptr};

bool pipe_empty(const ProgramLog& log) {
  int waiting = 0;
  if (log.pipe_read < 0 || ::ioctl(log.pipe_read, FIONREAD, &waiting) != 0) return true;
  return waiting == 0 && !log.holding.load();
}

// Empties the pipe into the queue until the wake comes; then takes what is left and ends.
void read_pipe(ProgramLog& log) {
  ::pthread_setname_np(::pthread_self(), "lq-log-read");
  std::string chunk(64 * 1024, '\0');
  bool open = true;  // some process still holds the pipe's writing end
  for (bool woken = false; !woken;) {
    pollfd fds[2] = {{log.wake, POLLIN, 0}, {open ? log.pipe_read : -1, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
    woken = (fds[0].revents & POLLIN) != 0;
    for (ssize_t n = 1; n > 0 && open;) {
      log.holding.store(true);
      n = ::read(log.pipe_read, chunk.data(), chunk.size());
      if (n > 0) log.writer->push(chunk.substr(0, static_cast<std::size_t>(n)));
      log.holding.store(false);
      open = n != 0;
    }
  }
}

// At a normal exit: the log written within a second, then its threads stopped, and standard error
// the log's file again (or nothing, when the file did not take the log in time).
void stop_program_log() {
  ProgramLog& log = program_log();
  if (!log.running.load()) return;
  const bool flushed = flush_log(LogClock::now() + std::chrono::seconds(1));
  log.running.store(false);
  const int target = flushed ? log.file : ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (target >= 0) ::dup2(target, STDERR_FILENO);
  if (!flushed && target >= 0) ::close(target);
  if (log.reader.joinable()) {
    const std::uint64_t one = 1;
    (void)!::write(log.wake, &one, sizeof one);
    log.reader.join();
  }
  log.writer->stop(flushed ? LogClock::now() + std::chrono::seconds(1) : LogClock::now());
}

}  // namespace

bool start_log_writer(int file) {
  ProgramLog& log = program_log();
  if (log.running.load()) return false;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
  const int wake = ::eventfd(0, EFD_CLOEXEC);
  const int kept = ::fcntl(file, F_DUPFD_CLOEXEC, 0);  // standard error's file once the writer stops
  LogWriter* writer = nullptr;
  if (wake >= 0 && kept >= 0 && ::fcntl(ends[0], F_SETFL, O_NONBLOCK) == 0) {
    try {
      writer = new LogWriter(file);
    } catch (const std::system_error&) {
    }
  }
  if (writer == nullptr) {
    for (int fd : {ends[0], ends[1], wake, kept})
      if (fd >= 0) ::close(fd);
    return false;
  }
  log.writer = writer;
  log.file = kept;
  log.pipe_read = ends[0];
  log.wake = wake;
  try {
    log.reader = std::thread([&log] { read_pipe(log); });
    ::dup2(ends[1], STDERR_FILENO);
  } catch (const std::system_error&) {
    // No reader: the program's own lines still take the queue, and standard error is the file.
    ::dup2(kept, STDERR_FILENO);
  }
  ::close(ends[1]);
  log.running.store(true);
  g_running_log.store(&log);
  set_log_sink(queue_log_text);
  std::atexit(stop_program_log);
  return true;
}

bool queue_log_text(std::string_view text) {
  ProgramLog& log = program_log();
  if (!log.running.load()) return false;
  log.writer->push(std::string(text));
  return true;
}

bool flush_log(LogClock::time_point deadline) {
  ProgramLog& log = program_log();
  if (!log.running.load()) return true;
  // What reached standard error first goes into the queue.
  while (!pipe_empty(log)) {
    if (LogClock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return log.writer->flush(deadline);
}

void prepare_log_for_crash() noexcept {
  const ProgramLog* log = g_running_log.load();
  if (log == nullptr || !log->running.load()) return;
  const int flags = ::fcntl(STDERR_FILENO, F_GETFL);
  if (flags >= 0) ::fcntl(STDERR_FILENO, F_SETFL, flags | O_NONBLOCK);
}

void drain_log_after_crash(std::chrono::milliseconds bound) noexcept {
  const ProgramLog* log = g_running_log.load();
  if (log == nullptr || !log->running.load()) return;
  const timespec pause{0, 2'000'000};
  for (auto left = bound.count(); left > 0; left -= 2) {
    if (pipe_empty(*log) && log->writer->written_all()) return;
    ::nanosleep(&pause, nullptr);
  }
}

}  // namespace lq::core

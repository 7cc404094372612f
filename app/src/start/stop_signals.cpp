// The stop signals. A handler only writes the signal's number to a pipe; the thread that reads the
// pipe judges each one (stop_signals.h). No signal is blocked, so that the programs this one
// starts (the page's processes, a file manager) inherit the system's own handling, and no signal
// is dropped while another one's handler runs.
#include "lq/app/start/stop_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

#include "lq/app/core/startup.h"

namespace lq::app {
namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

std::atomic<int> g_first{0};         // the first stop signal heard
std::atomic<bool> g_leaving{false};  // the process is leaving: the hearing thread calls nothing more
int g_pipe[2] = {-1, -1};            // each signal's way from its handler to the hearing thread
static_assert(std::atomic<int>::is_always_lock_free, "the hearing thread's marks must be lock-free");

// The system's own handling of `signal`, now: the process ends as that signal ends it.
[[noreturn]] void end_as_the_system_would(int signal) {
  ::signal(signal, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::kill(::getpid(), signal);
  ::raise(signal);
  ::_exit(128 + signal);  // only if the signal's own handling let the process live
}

void on_stop_signal(int signal) {
  const int saved = errno;
  const char byte = static_cast<char>(signal);
  (void)!::write(g_pipe[1], &byte, 1);  // the pipe's end does not block: a flood loses only repeats
  errno = saved;
}

// The next signal the handlers noted, or 0 when the pipe gave none.
int next_noted_signal() {
  char byte = 0;
  ssize_t got = 0;
  do got = ::read(g_pipe[0], &byte, 1);
  while (got < 0 && errno == EINTR);
  return got == 1 ? static_cast<unsigned char>(byte) : 0;
}

void hear(const std::function<void(int)>& on_first) {
  bool repeat_told = false;
  for (;;) {
    const int signal = next_noted_signal();
    if (signal == 0) continue;
    switch (judge_stop_signal(g_first.load(), signal)) {
      case StopVerdict::QuitNow: end_as_the_system_would(signal);
      case StopVerdict::Begin:
        g_first.store(signal);
        if (!g_leaving.load()) on_first(signal);
        break;
      case StopVerdict::Same:
        if (repeat_told || g_leaving.load()) break;
        repeat_told = true;
        log_line(fmt::format("[app] asked to end again ({}): the end under way goes on", stop_signal_name(signal)));
        break;
    }
  }
}

}  // namespace

StopVerdict judge_stop_signal(int first_heard, int signal) {
  if (first_heard == 0) return StopVerdict::Begin;
  return signal == SIGINT ? StopVerdict::QuitNow : StopVerdict::Same;
}

void hear_stop_signals(std::function<void(int)> on_first) {
  if (::pipe2(g_pipe, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "stop signals");
  ::fcntl(g_pipe[1], F_SETFL, ::fcntl(g_pipe[1], F_GETFL) | O_NONBLOCK);
  std::thread([on_first = std::move(on_first)] { hear(on_first); }).detach();
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : kStopSignals) ::sigaction(signal, &action, nullptr);
}

void stop_hearing_stop_signals() { g_leaving.store(true); }

int stop_signal_heard() { return g_first.load(); }

const char* stop_signal_name(int signal) {
  switch (signal) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
  }
}

int exit_code_after_end(int code) {
  const int signal = stop_signal_heard();
  return signal != 0 ? 128 + signal : code;
}

}  // namespace lq::app

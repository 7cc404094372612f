// The stop signals. A handler only notes the signal: the first one is written to a pipe that a
// thread of its own reads; a second one ends the process there and then. No signal is blocked,
// so that the programs this one starts (the page's processes, a file manager) inherit the system's
// own handling, and no signal is dropped while another one's handler runs.
#include "lq/app/start/stop_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

namespace lq::app {
namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

std::atomic<int> g_heard{0};  // stop signals heard so far
std::atomic<int> g_first{0};  // the first one
int g_pipe[2] = {-1, -1};     // the first signal's way from its handler to the hearing thread
static_assert(std::atomic<int>::is_always_lock_free, "the handler may only touch lock-free atomics");

// The system's own handling of `signal`, now: the process ends as that signal ends it.
void end_as_the_system_would(int signal) {
  ::signal(signal, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);  // only if the signal's own handling let the process live
}

void on_stop_signal(int signal) {
  const int saved = errno;
  if (g_heard.fetch_add(1) == 0) {
    g_first.store(signal);
    const char byte = static_cast<char>(signal);
    (void)!::write(g_pipe[1], &byte, 1);
  } else {
    end_as_the_system_would(signal);
  }
  errno = saved;
}

}  // namespace

void hear_stop_signals(std::function<void(int)> on_first) {
  if (::pipe2(g_pipe, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "stop signals");
  // Reads the first signal, hands it on, and then waits in that read for good: a second signal
  // never comes through the pipe.
  std::thread([on_first = std::move(on_first)] {
    char byte = 0;
    ssize_t got = 0;
    do got = ::read(g_pipe[0], &byte, 1);
    while (got < 0 && errno == EINTR);
    if (got == 1) on_first(static_cast<unsigned char>(byte));
    for (;;) ::pause();
  }).detach();
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : kStopSignals) ::sigaction(signal, &action, nullptr);
}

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

#include <fmt/format.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <exception>

#include "lq/app/core/startup.h"
#include "lq/core/log/log_writer.h"

namespace lq::app {
namespace {

// How long a dying process gives the log's writer to take its report: the report is lost rather
// than the process kept alive by a log whose folder hangs.
constexpr std::chrono::seconds kReportBound{1};

// An uncaught exception, or std::terminate for another reason: a panic of this thread.
[[noreturn]] void on_terminate() {
  report_panic(current_exception_panic("uncaught exception"));
  lq::core::flush_log(std::chrono::steady_clock::now() + kReportBound);
  ::_exit(kExitPanic);
}

void write_all(const char* s) {
  std::size_t n = ::strlen(s);
  while (n > 0) {
    const ssize_t w = ::write(STDERR_FILENO, s, n);
    if (w <= 0) return;
    s += w;
    n -= static_cast<std::size_t>(w);
  }
}

// Only async-signal-safe calls: one line, a bounded wait for the log's writer to take it (no lock,
// no queue: the crash may have come in the middle of either), then the default action of the signal.
void on_fatal_signal(int sig) {
  lq::core::prepare_log_for_crash();
  write_all("[panic] panicked at fatal signal:\n");
  const char* name = sigdescr_np(sig);
  write_all(name ? name : "signal");
  write_all("\n");
  lq::core::drain_log_after_crash(kReportBound);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

}  // namespace

void install_crash_handlers() {
  std::set_terminate(on_terminate);
  // A separate stack, so that a stack overflow can still be reported.
  static char alt_stack[64 * 1024];
  stack_t ss{};
  ss.ss_sp = alt_stack;
  ss.ss_size = sizeof alt_stack;
  ::sigaltstack(&ss, nullptr);
  struct sigaction sa {};
  sa.sa_handler = on_fatal_signal;
  sa.sa_flags = SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::sigaction(sig, &sa, nullptr);
}

}  // namespace lq::app

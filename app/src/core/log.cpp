#include <fcntl.h>
#include <fmt/format.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <typeinfo>

#include "lq/app/platform/folders.h"
#include "lq/app/core/startup.h"
#include "lq/core/log/log_text.h"
#include "lq/core/log/log_writer.h"

namespace lq::app {
namespace fs = std::filesystem;
namespace {

using PanicHook = std::function<void(const PanicInfo&)>;
using lq::core::escape_control_characters;
using lq::core::write_stderr_line;

std::string thread_name() {
  char name[32] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0 || name[0] == '\0') return "<unnamed>";
  return name;
}

// The standard report, the hook that is in place before the log installs its own.
void default_report(const PanicInfo& info) {
  write_stderr_line(fmt::format("thread '{}' {}", escape_control_characters(thread_name()), describe_panic(info)));
}

// Never destroyed: a thread may panic while the process ends, after the destructors of statics
// have run, and its report must still find the hook.
std::mutex& hook_mutex() {
  static auto* m = new std::mutex;
  return *m;
}

PanicHook& current_hook() {
  static auto* hook = new PanicHook(default_report);
  return *hook;
}

}  // namespace

std::string describe_panic(const PanicInfo& info) {
  return fmt::format("panicked at {}:\n{}", escape_control_characters(info.location),
                     info.message ? escape_control_characters(*info.message) : std::string("Box<dyn Any>"));
}

void report_panic(const PanicInfo& info) {
  PanicHook hook;
  {
    std::lock_guard g(hook_mutex());
    hook = current_hook();
  }
  if (hook) hook(info);
}

PanicInfo current_exception_panic(std::string location) {
  PanicInfo info{std::move(location), std::nullopt};
  const std::exception_ptr ex = std::current_exception();
  if (!ex) return info;
  try {
    std::rethrow_exception(ex);
  } catch (const std::exception& e) {
    info.message = e.what();
  } catch (const std::string& s) {
    info.message = s;
  } catch (const char* s) {
    if (s) info.message = s;
  } catch (...) {
  }
  return info;
}

void log_line(std::string_view line) { lq::core::write_log_line(line); }

std::string start_line(std::int64_t unix_seconds) {
  return fmt::format("[app] {} {} started (unix time {})", kProductName, kProductVersion,
                     unix_seconds < 0 ? 0 : unix_seconds);
}

void install_log_panic() {
  std::lock_guard g(hook_mutex());
  PanicHook previous = std::move(current_hook());
  current_hook() = [previous = std::move(previous)](const PanicInfo& info) {
    write_stderr_line(fmt::format("[panic] {}", describe_panic(info)));
    if (previous) previous(info);
  };
}

namespace {

// The terminal that started the program, opened anew without blocking (a new open leaves the
// shell's own descriptor as it was); -1 when standard error was no terminal. Looked at once, before
// the log takes standard error over: afterwards standard error may be the log's file, and a look at
// it could wait on the log's folder.
int g_terminal = -1;
bool g_terminal_known = false;

void remember_terminal() {
  if (g_terminal_known) return;
  g_terminal_known = true;
  if (::isatty(STDERR_FILENO) == 1)
    g_terminal = ::open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

}  // namespace

void tell_terminal(std::string_view line) {
  remember_terminal();
  if (g_terminal < 0) return;
  std::string text(line);
  text += '\n';
  (void)!::write(g_terminal, text.data(), text.size());
}

bool open_log(const fs::path& folder) {
  if (!create_private_folder(folder)) return false;
  std::error_code ec;
  fs::rename(folder / "lumaquill.log", folder / "lumaquill.old.log", ec);  // a failure is ignored
  const fs::path log = folder / "lumaquill.log";
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  remember_terminal();
  // The log's own writer takes the file and standard error; without it, standard error is the file.
  if (!lq::core::start_log_writer(fd)) {
    const bool redirected = ::dup2(fd, STDERR_FILENO) >= 0;
    ::close(fd);
    if (!redirected) return false;
  }
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  log_line(start_line(std::chrono::duration_cast<std::chrono::seconds>(now).count()));
  install_log_panic();
  return true;
}

}  // namespace lq::app

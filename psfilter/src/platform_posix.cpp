// The POSIX platform: the user's private temporary folder, the desktop program started by argv
// with the job file, a headless note window and a message "box" on standard error.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include "lq/psfilter/platform.h"
#include "lq/psfilter/shared/private_folder.h"
#include "lq/psfilter/wait_note.h"

// POSIX leaves the declaration of this variable to the program; passing it to the spawn calls
// gives the child the host's environment.
extern char** environ;

namespace lq::psfilter {
namespace {

// Process handles here are child pids: open_job_file hands one out, exit_code polls it, and
// close_process gives it up. The two containers at the end carry what has to outlive those calls.
class PosixPlatform final : public Platform {
 public:
  std::optional<std::string> temp_folder() override {
    auto dir = user_temp_folder();
    if (!dir) return std::nullopt;
    // Trailing slashes go so that callers can append "/name": "/tmp/" becomes "/tmp", while a bare
    // "/" keeps its only character.
    std::string s = dir->string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
  }

  bool make_private_folder(const std::string& path, bool exclusive) override {
    return ensure_private_folder(path, exclusive).has_value();
  }

  // The name is resolved against the open folder descriptor, so renaming the folder's path does
  // not redirect the deletion. Flag 0 makes unlinkat refuse directories.
  bool delete_file(int folder, const std::string& name) override { return ::unlinkat(folder, name.c_str(), 0) == 0; }

  FolderRemoval remove_folder(const std::string& path) override {
    if (::rmdir(path.c_str()) == 0) return FolderRemoval::Removed;
    // POSIX lets rmdir report a folder with entries by either of these two codes.
    return errno == ENOTEMPTY || errno == EEXIST ? FolderRemoval::NotEmpty : FolderRemoval::Failed;
  }

  unsigned long process_id() override { return static_cast<unsigned long>(::getpid()); }

  // Milliseconds since boot, time in suspend included. The cast keeps the low 32 bits, so the
  // count wraps to 0 after about 49.7 days; compare ticks by unsigned subtraction, not by size.
  std::uint32_t tick_count() override {
    timespec ts{};
    ::clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ts.tv_sec) * 1000 +
                                      static_cast<std::uint64_t>(ts.tv_nsec) / 1'000'000);
  }

  LocalTime local_time() override {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    tm t{};
    ::localtime_r(&ts.tv_sec, &t);
    return {t.tm_year + 1900,
            t.tm_mon + 1,
            t.tm_mday,
            t.tm_hour,
            t.tm_min,
            t.tm_sec,
            static_cast<int>(ts.tv_nsec / 1'000'000)};
  }

  // The desktop program is LQ_DESKTOP_PROGRAM when that is an absolute path, else "lumaquill"
  // found on PATH; it gets the job file as its one argument. No shell is involved.
  OpenResult open_job_file(const std::string& job_file, const std::string& working_folder, bool) override {
    // Children given up while still running are collected here, before another one is started.
    reap_finished();
    OpenResult r;
    const char* configured = std::getenv("LQ_DESKTOP_PROGRAM");
    const bool absolute = configured && configured[0] == '/';
    // A relative path is refused with EINVAL instead of falling back to PATH; only an unset or
    // empty variable selects "lumaquill".
    if (configured && *configured && !absolute) {
      r.error = EINVAL;
      return r;
    }
    const std::string program = absolute ? configured : "lumaquill";
    // The spawn functions take non-const pointers but leave the strings alone. The vector only
    // borrows them, so both strings must live until the call returns; the null ends the list.
    std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(job_file.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The folder changes in the child alone; the host process keeps its own working folder.
    posix_spawn_file_actions_addchdir_np(&actions, working_folder.c_str());
    pid_t pid = 0;
    const int e = absolute ? ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ)
                           : ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The spawn functions return the error number directly, so errno is not consulted.
    if (e != 0) {
      r.error = static_cast<unsigned long>(e);
      return r;
    }
    r.ok = true;
    r.process = pid;
    return r;
  }

  // Gives nullopt while the child runs, and also when waitpid fails. A successful waitpid reaps
  // the child and cannot be repeated, so the code is kept in exited_ for later polls.
  std::optional<unsigned long> exit_code(std::int64_t process) override {
    if (auto it = exited_.find(process); it != exited_.end()) return it->second;
    int status = 0;
    const pid_t got = ::waitpid(static_cast<pid_t>(process), &status, WNOHANG);
    if (got != static_cast<pid_t>(process)) return std::nullopt;
    unsigned long code = 0;
    if (WIFEXITED(status)) code = static_cast<unsigned long>(WEXITSTATUS(status));
    else if (WIFSIGNALED(status)) code = 128ul + static_cast<unsigned long>(WTERMSIG(status));
    exited_[process] = code;
    return code;
  }

  // A program still running is reaped on a later run, so no finished child lingers.
  void close_process(std::int64_t process) override {
    if (!exit_code(process)) running_.push_back(process);
    // Dropping the kept code matters because the system may reuse the pid, and a new child would
    // then be answered with the old code.
    exited_.erase(process);
  }

  void sleep_ms(unsigned ms) override {
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1'000'000L};
    // When a signal interrupts the sleep, nanosleep writes the remaining time back into ts, so the
    // loop does not start the full wait again.
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
  }

  void* root_owner(void* host_window) override { return host_window; }
  int pixels_per_inch(void*) override { return 96; }
  std::optional<ScreenRect> window_frame(void*) override { return std::nullopt; }
  ScreenRect work_area() override { return {0, 0, 1920, 1080}; }
  int text_height(std::string_view text, int wrap_width, int font_height) override {
    return estimated_text_height(text, wrap_width, font_height);
  }
  ScreenRect frame_for_client(int width, int height) override { return {0, 0, width, height}; }
  // Headless: the note exists as state only; there is no window system to draw it on.
  bool create_note_window(const NoteWindowSpec&) override { return true; }
  void pump_note_messages() override {}
  void destroy_note_window() override {}

  void message_box(std::string_view text, std::string_view caption, MessageKind) override {
    std::string line(caption);
    line += ": ";
    line += text;
    // Line breaks become spaces so that each message takes one line of standard error.
    for (auto& c : line)
      if (c == '\n') c = ' ';
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
  }

  bool interface_language_is_thai() override {
    return locale_is_thai(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"));
  }

 private:
  void reap_finished() {
    std::erase_if(running_, [](std::int64_t pid) {
      int status = 0;
      const pid_t got = ::waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
      // Zero means still running and keeps the entry; an error means there is no such child left
      // to wait for, so it is dropped too.
      return got == static_cast<pid_t>(pid) || got < 0;
    });
  }

  std::map<std::int64_t, unsigned long> exited_;
  std::vector<std::int64_t> running_;
};

Platform* g_replacement = nullptr;

}  // namespace

// The replacement is borrowed, not owned: whoever set it must reset it to null before destroying
// it.
Platform& platform() {
  static PosixPlatform system;
  return g_replacement ? *g_replacement : system;
}

void set_platform(Platform* replacement) { g_replacement = replacement; }

}  // namespace lq::psfilter

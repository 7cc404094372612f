// A writer process for the tests of the program's end: six writers put photos into a folder
// over and over, as a batch and Save As do, until the program's end comes at a moment of the
// caller's choosing; the end then runs as the window runs it, started by a close or by a stop
// signal that the process sends itself (heard as the window hears it), and the process leaves as
// the window's process leaves. The test counts what is left in the folder and reads the output.
//
//   lq-end-writer FOLDER CAUSE DELAY_US [OPTION]...
//
// CAUSE: closed | SIGTERM | SIGINT | SIGHUP.
// Options:
//   no-links        the folder has neither the no-replace rename nor hard links (a placeholder
//                   takes each new name)
//   stall PART      the creates of names holding PART stall once the file is made, until 200 ms
//                   after the end began (a share that answers late); the end begins once one has
//                   stalled
//   stall-name PART   the same for the names given (rename, link) holding PART, before the call
//   hang PART       the creates, names and removals of names holding PART never return once the
//                   end began (a share that hangs for good)
//   start-job FILE  the program was started with the host's job file FILE
//   opening-job FILE  a command opens the host's job file FILE as the end begins: it makes the
//                   job the document 200 ms into the end
//   hang-create PART  the creates of names holding PART never return; the end begins once one
//                   hangs
//   hang-name PART  the same for the names given holding PART
//   slow-removals MS  every removal takes MS milliseconds longer (a slow share)
//   then-signal     after a close, a stop signal (SIGTERM) 50 ms into the end
//   second-signal NAME  a second stop signal (SIGTERM, SIGINT or SIGHUP) 10 ms after the first
//   limit MS        the end's limit (else the program's own)
//   hold-stream     a thread of the program's own holds a stdio stream's lock for good from the
//                   end's start, as a writer stuck in a call through that stream does
//   say-waiting     100 ms into the end, "the end waits for …" as the terminal would be told
//   late-command    a command offered once the end has begun: "late command ran" or "late command
//                   dropped"
//   job MS          a command that runs MS milliseconds from the end's start, then says "job ended"
//   panic-at-exit   a panic reported by a handler that the ordinary shutdown runs last
//
// Standard output: "the end's thread removed a file", and "the end's thread ended" once it has
// returned (slowly: the thread leaves only 300 ms after its last removal); "end drained" once the end drained and the
// ordinary shutdown follows (an end that did not drain leaves at once, as the program's log says); "job ended";
// "teardown" from the ordinary shutdown; "a file changed on the leaving thread" when the thread that began the end
// made, named or removed a file after it began.
#include <fmt/format.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "files/fs_faults.h"
#include "lq/app/core/document.h"
#include "lq/app/core/guards.h"
#include "lq/app/core/runtime.h"
#include "lq/app/core/startup.h"
#include "lq/app/host/job_file.h"
#include "lq/app/start/app_start.h"
#include "lq/app/start/program_end.h"
#include "lq/app/start/stop_signals.h"
#include "lq/core/files/write.h"

namespace {

using namespace lq;
using Clock = std::chrono::steady_clock;
constexpr int kWriters = 6;
// Large enough that the end often comes while one is being written.
const std::string kPixels(256 * 1024, 'p');

// One command's work: photos written one after another until a write fails (the end has come).
void write_photos(const std::string& folder, int writer) {
  for (int k = 0;; ++k) {
    const std::string photo = fmt::format("{}/w{}-{}.jpg", folder, writer, k);
    core::WritePlacement placement;
    // Half the writers take new names as a batch does, half write over a name as Save As does.
    if (writer % 2 == 0)
      placement.place = [&](const std::string& temporary) -> std::expected<void, std::string> {
        auto taken = core::take_free_name(temporary, photo);
        if (!taken) return std::unexpected(taken.error().message());
        if (!*taken) return std::unexpected(std::string("taken"));
        return {};
      };
    if (!core::write_bytes_safely(photo, kPixels, placement)) return;
  }
}

void say(const char* line) {
  const std::string text = std::string(line) + "\n";
  (void)!::write(STDOUT_FILENO, text.data(), text.size());
}

int signal_named(std::string_view name) {
  if (name == "SIGTERM") return SIGTERM;
  if (name == "SIGINT") return SIGINT;
  if (name == "SIGHUP") return SIGHUP;
  return 0;
}

struct Options {
  std::string folder;
  int signal = 0;  // the cause: 0 for a close
  std::chrono::microseconds delay{};
  bool no_links = false;
  const char* stall = nullptr;  // the part of the stalled names
  core::test::FileChange::Kind stall_kind = core::test::FileChange::Kind::Create;
  bool stall_after = false;   // stalled once the call succeeded
  bool release_stall = true;  // 200 ms after the end began; never otherwise
  const char* hang = nullptr;
  bool late_command = false;
  bool hold_stream = false;
  bool say_waiting = false;
  const char* start_job = nullptr;
  const char* opening_job = nullptr;
  int slow_removals_ms = 0;
  bool then_signal = false;
  int second_signal = 0;
  Clock::duration limit = app::kEndLimit;
  int job_ms = -1;
  bool panic_at_exit = false;
};

std::optional<Options> read_options(int argc, char** argv) {
  if (argc < 4) return std::nullopt;
  Options o;
  o.folder = argv[1];
  o.signal = signal_named(argv[2]);
  if (o.signal == 0 && std::string_view(argv[2]) != "closed") return std::nullopt;
  o.delay = std::chrono::microseconds(std::atol(argv[3]));
  for (int i = 4; i < argc; ++i) {
    const std::string_view a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "no-links") o.no_links = true;
    else if (a == "then-signal") o.then_signal = true;
    else if (a == "second-signal" && has_value) o.second_signal = signal_named(argv[++i]);
    else if (a == "panic-at-exit") o.panic_at_exit = true;
    else if (a == "late-command") o.late_command = true;
    else if (a == "hold-stream") o.hold_stream = true;
    else if (a == "say-waiting") o.say_waiting = true;
    else if (a == "hang" && has_value) o.hang = argv[++i];
    else if (a == "start-job" && has_value) o.start_job = argv[++i];
    else if (a == "opening-job" && has_value) o.opening_job = argv[++i];
    else if (a.starts_with("stall") || a.starts_with("hang-")) {
      using enum core::test::FileChange::Kind;
      if (!has_value || o.stall) return std::nullopt;
      o.stall = argv[++i];
      o.release_stall = a.starts_with("stall");
      o.stall_kind = a.ends_with("-name") ? Name : Create;
      o.stall_after = a == "stall";
      if (a != "stall" && a != "stall-name" && a != "hang-create" && a != "hang-name") return std::nullopt;
    } else if (a == "slow-removals" && has_value) o.slow_removals_ms = std::atoi(argv[++i]);
    else if (a == "limit" && has_value) o.limit = std::chrono::milliseconds(std::atol(argv[++i]));
    else if (a == "job" && has_value) o.job_ms = std::atoi(argv[++i]);
    else return std::nullopt;
  }
  return o;
}

std::atomic<bool> g_signalled{false};
std::atomic<bool> g_end_began{false};
std::thread::id g_leaving_thread;

bool on_the_ends_thread() {
  char name[16] = {};
  return pthread_getname_np(pthread_self(), name, sizeof name) == 0 && std::string_view(name) == "lq-end";
}

// The end's thread leaves slowly once it has removed a file: an end that did not wait for it to
// return would be seen leaving first.
struct SlowLeave {
  ~SlowLeave() {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    say("the end's thread ended");
  }
};

void note_the_ends_removal() {
  thread_local SlowLeave leave;
  static std::atomic<bool> said{false};
  (void)leave;
  if (!said.exchange(true)) say("the end's thread removed a file");
}

// The window's main loop, as far as the end needs it: waits for the stop signal it sent itself.
bool signal_heard_within(std::chrono::seconds limit) {
  const auto until = Clock::now() + limit;
  while (!g_signalled.load() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return g_signalled.load();
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = read_options(argc, argv);
  if (!options) {
    std::fputs("usage: lq-end-writer FOLDER closed|SIGTERM|SIGINT|SIGHUP DELAY_US [OPTION]...\n", stderr);
    return 64;
  }
  const Options& o = *options;
  // Registered before anything else, so that the ordinary shutdown runs it after every other
  // handler and destructor of a static.
  std::atexit([] { say("teardown"); });
  if (o.panic_at_exit)
    std::atexit([] { app::report_panic({"the end writer's last handler", std::string("a late panic")}); });
  app::install_log_panic();
  app::hear_stop_signals([](int) { g_signalled.store(true); });

  core::test::FileSystemFaults faults(
      {.rename_noreplace = o.no_links ? EINVAL : 0, .link = o.no_links ? EPERM : 0, .fsync = 0});
  if (o.stall) faults.stall(o.stall_kind, o.stall, o.stall_after);
  g_leaving_thread = std::this_thread::get_id();
  faults.on_change([&o](const core::test::FileChange& change) {
    if (g_end_began.load() && std::this_thread::get_id() == g_leaving_thread)
      say("a file changed on the leaving thread");
    if (o.hang && g_end_began.load() && change.path.find(o.hang) != std::string::npos)
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    if (change.kind != core::test::FileChange::Kind::Remove) return 0;
    if (on_the_ends_thread()) note_the_ends_removal();
    if (o.slow_removals_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(o.slow_removals_ms));
    return 0;
  });

  auto state = app::new_app_state();
  if (o.start_job) {
    char* args[] = {argv[0], const_cast<char*>(o.start_job)};
    app::note_start_job(args);
  }
  // The last writer is a thread of its own, as the start's background writers are, not a command.
  for (int w = 0; w + 1 < kWriters; ++w)
    app::task_runtime().spawn_blocking([folder = o.folder, w](std::uint64_t) { write_photos(folder, w); }, nullptr);
  app::start_program_thread([folder = o.folder] { write_photos(folder, kWriters - 1); });
  if (o.stall && !faults.stalled(1, std::chrono::seconds(20))) return 70;
  std::this_thread::sleep_for(o.delay);
  if (o.job_ms >= 0) {
    static std::atomic<bool> job_started{false};
    app::task_runtime().spawn_blocking(
        [ms = o.job_ms](std::uint64_t) {
          job_started.store(true);
          std::this_thread::sleep_for(std::chrono::milliseconds(ms));
          say("job ended");
        },
        nullptr);
    while (!job_started.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  if (o.opening_job) {
    // Opening the job as a command does: the document with the job's answer link comes once the
    // end has begun.
    static std::atomic<bool> opening{false};
    app::task_runtime().spawn_blocking(
        [state, file = std::string(o.opening_job)](std::uint64_t) {
          opening.store(true);
          while (!g_end_began.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          auto job = app::read_job_file(file);
          if (!job) std::_Exit(73);
          auto doc = app::new_document(1, "input.tif", job->input, 8, app::PhotoInfo{},
                                       lq::core::Rgb16Image{{1, 2, 3}, 1, 1},
                                       lq::core::RgbaImage(1, 1, lq::Floats{0, 0, 0, 1}), app::ReturnLink{job->link},
                                       0);
          if (!app::install_document(*state, doc)) std::_Exit(74);
        },
        nullptr);
    while (!opening.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  // The window's stop requests: a stop signal before the end makes it a stop signal's; one during
  // the end reaches the end.
  app::StopRequests stops;
  if (o.signal != 0) {
    ::kill(::getpid(), o.signal);
    if (!signal_heard_within(std::chrono::seconds(20))) return 71;
    stops.stop();
  }
  g_end_began.store(true);
  const int code = app::finish(
      state, stops,
      [&](app::ProgramEnd& end) {
        if (o.second_signal != 0) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
          ::kill(::getpid(), o.second_signal);
        }
        if (o.hold_stream) {
          std::FILE* stream = ::fdopen(::dup(STDOUT_FILENO), "w");
          if (stream == nullptr) std::_Exit(72);
          static std::atomic<bool> held{false};
          app::start_program_thread([stream] {
            ::flockfile(stream);
            held.store(true);
            for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
          });
          while (!held.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (o.late_command)
          app::task_runtime().spawn_blocking([](std::uint64_t) { say("late command ran"); },
                                             [](std::uint64_t) { say("late command dropped"); });
        // The share answers 200 ms after the end began, whatever the end does meanwhile.
        if (o.stall && o.release_stall)
          app::start_program_thread([&faults] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            faults.release_stalled();
          });
        if (o.then_signal) {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          ::kill(::getpid(), SIGTERM);
          if (!signal_heard_within(std::chrono::seconds(20))) std::_Exit(71);
          stops.stop();
        }
        if (o.say_waiting) {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          say(("the end waits for " + end.waiting_for()).c_str());
        }
        end.wait();
      },
      o.limit);
  say("end drained");
  return code;
}

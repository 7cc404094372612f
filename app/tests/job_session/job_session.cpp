// One session of the desktop program on a filter job, as a process of its own, for the tests that
// stop or kill sessions before their file events (job_sessions_test.cpp). It opens the job, then
// does one thing, telling its test on standard output each change it makes in the job folder; it
// stops before the chosen change until its test writes a line to its standard input (or kills it).
//
//   lq-job-session WORLD STOP JOB ACTION [ARGUMENTS]
//     WORLD   locks | no-locks (flock fails with ENOLCK) | bare (no locks, hard links or
//             no-replace rename) | locks-unseen (every lock is granted, as on a second computer)
//     STOP    the distinct change to stop before, counted from 0 (-1: none), or named as the
//             output names it ("name output.tif"); changes differing only in a temporary's
//             unique part count as one. "opened,STOP" stops once the job is open as well.
//     ACTION  send-back EXPOSURE LAYER | cancel | exit | open-other PHOTO | open
//
// Standard output: "change N KIND NAME" before each change N of the job folder (the distinct
// ones), "stopped N" where it stops ("stopped opened" once the job is open), and at the end
// "reply json TEXT" or "reply error TEXT".
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <regex>
#include <set>
#include <string>

#include "files/fs_faults.h"
#include "lq/app/core/guards.h"
#include "lq/app/start/app_start.h"
#include "lq/core/files/write.h"
#include "recording.h"

namespace {
namespace fs = std::filesystem;
using lq::core::test::FileChange;
using lq::core::test::FileSystemFaults;

void say(const std::string& line) {
  const std::string text = line + "\n";
  for (std::size_t at = 0; at < text.size();) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) std::_Exit(3);
    at += static_cast<std::size_t>(n);
  }
}

// Waits for a line on standard input (or its end).
void wait_for_go() {
  char c = 0;
  while (true) {
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') return;
  }
}

FileSystemFaults::Errors world_errors(const std::string& world) {
  if (world == "no-locks") return {.flock = ENOLCK};
  if (world == "bare") return {.rename_noreplace = EINVAL, .link = EPERM, .flock = ENOLCK};
  if (world == "locks-unseen") return {.locks_unseen = true};
  if (world != "locks") std::_Exit(2);
  return {};
}

const char* kind_name(FileChange::Kind kind) {
  switch (kind) {
    case FileChange::Kind::Create: return "create";
    case FileChange::Kind::Name: return "name";
    case FileChange::Kind::Remove: return "remove";
  }
  return "?";
}

// Tells each distinct change of the job folder and stops before the chosen one.
class ChangeWatch {
 public:
  ChangeWatch(fs::path folder, std::string stop) : folder_(std::move(folder)), stop_(std::move(stop)) {}
  int operator()(const FileChange& change) {
    const fs::path path(change.path);
    if (path.parent_path() != folder_) return 0;
    // A temporary's unique part differs from run to run: such changes count as one.
    static const std::regex unique("\\.lq-writing\\.[0-9a-f]{8}");
    const std::string name = path.filename().string();
    const std::string key = std::string(kind_name(change.kind)) + " " +
                            std::regex_replace(name, unique, ".lq-writing.#");
    int index = -1;
    {
      std::lock_guard lock(mutex_);
      if (!seen_.insert(key).second) return 0;
      index = next_++;
    }
    say("change " + std::to_string(index) + " " + key);
    if (std::to_string(index) == stop_ || key == stop_) {
      say("stopped " + std::to_string(index));
      wait_for_go();
    }
    return 0;
  }

 private:
  fs::path folder_;
  std::string stop_;
  std::mutex mutex_;
  std::set<std::string> seen_;
  int next_ = 0;
};

// Says the reply and ends the process at once, without waiting for the program's threads.
[[noreturn]] void end_with(const lq::app::test::Reply& r) {
  say(r.kind == lq::app::test::Reply::Error ? "reply error " + r.text : "reply json " + r.text);
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return 2;
  const std::string world = argv[1], action = argv[4];
  std::string stop = argv[2];
  const bool stop_when_open = stop.starts_with("opened,");
  if (stop_when_open) stop.erase(0, std::string_view("opened,").size());
  const fs::path job = fs::canonical(argv[3]);
  using lq::app::test::call;
  using lq::app::test::json_arg;

  FileSystemFaults faults(world_errors(world));
  // A writer waiting for a stopped session's lock gives up soon, so that no case takes long.
  lq::core::detail::replace_lock_deadline(std::chrono::milliseconds(50));
  ChangeWatch watch(job.parent_path(), stop);
  faults.on_change([&watch](const FileChange& change) { return watch(change); });

  auto state = lq::app::new_app_state();
  const auto opened = call(*state, "open_image", R"({"path":)" + json_arg(job.string()) + "}");
  if (opened.kind != lq::app::test::Reply::Json || action == "open") end_with(opened);
  if (stop_when_open) {
    say("stopped opened");
    wait_for_go();
  }
  if (action == "send-back" && argc == 7) {
    const std::string steps = std::string(R"([{"effectId":"core.basic","enabled":true,"opacity":1,)") +
                              R"("parameters":{"exposure":)" + argv[5] + "}}]";
    auto events = std::make_shared<lq::app::test::Events>();
    auto channels = [events](std::uint64_t) -> std::shared_ptr<lq::app::ProgressSender> {
      return std::make_shared<lq::app::test::RecordingSender>(events);
    };
    end_with(call(*state, "return_result",
                  R"({"steps":)" + steps + R"(,"layer":)" + json_arg(argv[6]) + R"(,"onProgress":"__CHANNEL__:1"})",
                  channels));
  }
  if (action == "cancel") end_with(call(*state, "cancel_return"));
  if (action == "exit") {
    (void)lq::app::handle_exit(*state);
    lq::app::test::Reply answered;
    answered.kind = lq::app::test::Reply::Json;
    answered.text = "null";
    end_with(answered);
  }
  if (action == "open-other" && argc == 6)
    end_with(call(*state, "open_image", R"({"path":)" + json_arg(argv[5]) + "}"));
  return 2;
}

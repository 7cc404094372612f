// One session of the desktop program on a filter job, as a process of its own, for the tests that
// stop or kill sessions before their file events (job_sessions_test.cpp). It opens the job, then
// does its acts in turn, telling its test on standard output each change it makes in the job
// folder; it stops before the chosen change until its test writes a line to its standard input (or
// kills it).
//
//   lq-job-session WORLD STOP JOB ACTION [ARGUMENTS] [then ACTION [ARGUMENTS]]...
//     WORLD   locks | no-locks (flock fails with ENOLCK) | bare (no locks, hard links or
//             no-replace rename) | locks-unseen (every lock is granted, as on a second computer)
//     STOP    the distinct change to stop before, counted from 0 (-1: none), or named as the
//             output names it ("name output.tif"); changes differing only in a temporary's
//             unique part count as one. "opened,STOP" stops once the job is open as well.
//     ACTION  send-back EXPOSURE LAYER | cancel | exit | stop | open-other PHOTO | open
//             (exit and stop: the program's end after a close or a stop signal; the last act)
//
// Standard output: "change N KIND NAME" before each change N of the job folder (the distinct
// ones), "stopped N" where it stops ("stopped opened" once the job is open), and for each act
// "reply json TEXT" or "reply error TEXT" ("open" is the opening's reply; an open that fails ends
// the session with its reply).
//
//   lq-job-session serve
//     Starts sessions on request, each a process of its own forked from this one, so that a
//     session starts without loading and linking the program anew. Standard input is a Unix
//     socket of datagrams; a request is one datagram: the path standard error goes to, then the
//     session's arguments, each ended by a NUL byte, carrying the session's standard input and
//     output as two descriptors. The answer is the session's process id. It ends when the socket
//     closes.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "files/fs_faults.h"
#include "lq/app/core/guards.h"
#include "lq/app/start/app_start.h"
#include "lq/app/start/program_end.h"
#include "lq/core/files/write.h"
#include "lq/core/image.h"
#include "lq/core/par.h"
#include "recording.h"

namespace {
namespace fs = std::filesystem;
using lq::core::test::FileChange;
using lq::core::test::FileSystemFaults;

// Tells `line` to the test: at once with `now`, else with the next line told at once (the test
// acts only on those, so that it is not woken for every change).
void say(const std::string& line, bool now) {
  static std::mutex mutex;
  static std::string told;
  std::lock_guard lock(mutex);
  told += line + "\n";
  if (!now) return;
  for (std::size_t at = 0; at < told.size();) {
    const ssize_t n = ::write(STDOUT_FILENO, told.data() + at, told.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) std::_Exit(3);
    at += static_cast<std::size_t>(n);
  }
  told.clear();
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
    say("change " + std::to_string(index) + " " + key, false);
    if (std::to_string(index) == stop_ || key == stop_) {
      say("stopped " + std::to_string(index), true);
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

void say_reply(const lq::app::test::Reply& r) {
  say(r.kind == lq::app::test::Reply::Error ? "reply error " + r.text : "reply json " + r.text, true);
}

// One act of the session once the job is open: its arguments (the action first).
using Act = std::vector<std::string>;

std::vector<Act> acts_of(const std::vector<std::string>& words) {
  std::vector<Act> acts(1);
  for (const std::string& word : words) {
    if (word == "then") acts.emplace_back();
    else acts.back().push_back(word);
  }
  return acts;
}

lq::app::test::Reply run_act(const std::shared_ptr<lq::app::AppState>& shared, const Act& act) {
  lq::app::AppState& state = *shared;
  using lq::app::test::call;
  using lq::app::test::json_arg;
  if (act[0] == "send-back" && act.size() == 3) {
    const std::string steps = std::string(R"([{"effectId":"core.basic","enabled":true,"opacity":1,)") +
                              R"("parameters":{"exposure":)" + act[1] + "}}]";
    auto events = std::make_shared<lq::app::test::Events>();
    auto channels = [events](std::uint64_t) -> std::shared_ptr<lq::app::ProgressSender> {
      return std::make_shared<lq::app::test::RecordingSender>(events);
    };
    return call(state, "return_result",
                R"({"steps":)" + steps + R"(,"layer":)" + json_arg(act[2]) + R"(,"onProgress":"__CHANNEL__:1"})",
                channels);
  }
  if (act[0] == "cancel" && act.size() == 1) return call(state, "cancel_return");
  // The program's end as the window runs it after a close ("exit") or a stop signal ("stop"):
  // the end's own thread answers the job.
  if ((act[0] == "exit" || act[0] == "stop") && act.size() == 1) {
    lq::app::ProgramEnd end(shared, act[0] == "stop" ? lq::app::EndCause::Stopped : lq::app::EndCause::Closed);
    end.wait();
    lq::app::test::Reply answered;
    answered.kind = lq::app::test::Reply::Json;
    answered.text = "null";
    return answered;
  }
  if (act[0] == "open-other" && act.size() == 2)
    return call(state, "open_image", R"({"path":)" + json_arg(act[1]) + "}");
  std::_Exit(2);
}

// A session: `args` as the command line gives them, after the program's name. Ends the process at
// once, without waiting for the program's threads.
[[noreturn]] void run_session(const std::vector<std::string>& args) {
  if (args.size() < 4) std::_Exit(2);
  const std::string& world = args[0];
  std::string stop = args[1];
  const bool stop_when_open = stop.starts_with("opened,");
  if (stop_when_open) stop.erase(0, std::string_view("opened,").size());
  const fs::path job = fs::canonical(args[2]);
  const std::vector<Act> acts = acts_of({args.begin() + 3, args.end()});
  for (const Act& act : acts)
    if (act.empty()) std::_Exit(2);

  // The pictures are tiny: the work of a session is a few loops, which need no pool of threads.
  lq::par::ThreadLimit one_thread(1);
  FileSystemFaults faults(world_errors(world));
  // A writer waiting for a stopped session's lock gives up soon, so that no case takes long.
  lq::core::detail::replace_lock_deadline(std::chrono::milliseconds(50));
  ChangeWatch watch(job.parent_path(), stop);
  faults.on_change([&watch](const FileChange& change) { return watch(change); });

  auto state = lq::app::new_app_state();
  const auto opened = lq::app::test::call(*state, "open_image",
                                          R"({"path":)" + lq::app::test::json_arg(job.string()) + "}");
  if (opened.kind != lq::app::test::Reply::Json || acts.front().front() == "open") {
    say_reply(opened);
    std::_Exit(0);
  }
  if (stop_when_open) {
    say("stopped opened", true);
    wait_for_go();
  }
  for (const Act& act : acts) say_reply(run_act(state, act));
  std::_Exit(0);
}

// The session asked for by one request of `serve` (below), in the forked process: `in` and `out`
// take the places of standard input (the server's socket) and output.
[[noreturn]] void start_requested_session(const std::vector<std::string>& words, int in, int out) {
  ::signal(SIGCHLD, SIG_DFL);
  const int log = ::open(words[0].c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (log < 0 || ::dup2(log, STDERR_FILENO) < 0 || ::dup2(in, STDIN_FILENO) < 0 || ::dup2(out, STDOUT_FILENO) < 0)
    std::_Exit(4);
  for (const int fd : {log, in, out}) ::close(fd);
  run_session({words.begin() + 1, words.end()});
}

// Answers requests for sessions on the socket at standard input until it closes.
int serve() {
  // Sessions end unwaited for: their test sees each end as the end of its standard output.
  ::signal(SIGCHLD, SIG_IGN);
  // What every session would load or build alike is loaded and built here once, before any fork:
  // the thread pool's allocator, which the pool loads at its start, and the colour tables. Neither
  // starts a thread.
  (void)::dlopen("libtbbmalloc.so.2", RTLD_NOW);
  (void)lq::core::srgb16_to_linear_table();
  (void)lq::core::srgb16_to_linear_table_single();
  (void)lq::core::linear_to_srgb_table();
  std::vector<char> text(1 << 16);
  for (;;) {
    iovec part{text.data(), text.size()};
    alignas(cmsghdr) char room[CMSG_SPACE(2 * sizeof(int))];
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = room;
    message.msg_controllen = sizeof room;
    const ssize_t n = ::recvmsg(STDIN_FILENO, &message, MSG_CMSG_CLOEXEC);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    const cmsghdr* carried = CMSG_FIRSTHDR(&message);
    if ((message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0 || !carried || carried->cmsg_type != SCM_RIGHTS ||
        carried->cmsg_len != CMSG_LEN(2 * sizeof(int)))
      return 5;
    int fds[2];
    std::memcpy(fds, CMSG_DATA(carried), sizeof fds);
    std::vector<std::string> words;
    for (std::size_t at = 0; at < static_cast<std::size_t>(n);) {
      const std::size_t end = std::string_view(text.data() + at, static_cast<std::size_t>(n) - at).find('\0');
      if (end == std::string_view::npos) return 5;
      words.emplace_back(text.data() + at, end);
      at += end + 1;
    }
    if (words.size() < 2) return 5;
    const pid_t pid = ::fork();
    if (pid == 0) start_requested_session(words, fds[0], fds[1]);
    ::close(fds[0]);
    ::close(fds[1]);
    if (::send(STDIN_FILENO, &pid, sizeof pid, MSG_NOSIGNAL) != sizeof pid) return 0;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "serve") return serve();
  run_session(args);
}

// Sessions of the program answering one filter job, each a process of its own that is stopped or
// killed before each of its changes of the job folder in turn, in the file-system worlds the
// program meets: working locks; locks failing (ENOLCK, as on NFS without a lock manager); neither
// locks, hard links nor a no-replace rename; and locks granted to everyone (a second computer's
// locks go unseen). Whenever the host could look, "done.json" is absent or a whole answer, and an
// "applied" answer has its own session's picture at "output.tif"; no session is "Sent back"
// unless that answer is its own; a send-back that did not answer is refused with the sentence for
// a job no longer waiting.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fcntl.h>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "job_folder.h"
#include "lq/app/commands/send_back.h"
#include "lq/app/photo.h"
#include "lq/core/json.h"
#include "temp_folder.h"

extern char** environ;

namespace lq::app {
namespace {
namespace fs = std::filesystem;
using test::mean_level;
using test::read_text;

// Longer than any session takes on a loaded machine; only a session that hangs reaches it.
constexpr int kHangLimitMs = 120'000;

// One session: the program opened on the job, then one act, as a process of its own that says on
// standard output each change it makes in the job folder and stops before the chosen one.
class Session {
 public:
  // `stop`: the index of the distinct change to stop before (-1: none), or its name.
  Session(const std::string& world, const std::string& stop, const fs::path& job, const std::vector<std::string>& act,
          const fs::path& log) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe: " << std::strerror(errno);
      return;
    }
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&files, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&files, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    std::vector<std::string> args = {LQ_JOB_SESSION_EXE, world, stop, job.string()};
    args.insert(args.end(), act.begin(), act.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (const int e = ::posix_spawn(&pid_, LQ_JOB_SESSION_EXE, &files, nullptr, argv.data(), environ); e != 0) {
      ADD_FAILURE() << "spawn: " << std::strerror(e);
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&files);
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() {
    if (pid_ > 0) kill();
    if (to_ >= 0) ::close(to_);
    if (from_ >= 0) ::close(from_);
  }

  // Follows the session until it stops or ends: true when it stopped.
  bool settle() {
    while (pid_ > 0) {
      const std::optional<std::string> line = next_line();
      if (!line) {
        reply_ = "ended without a reply";
        reap();
        return false;
      }
      if (line->starts_with("stopped ")) return true;
      if (line->starts_with("reply ")) {
        reply_ = line->substr(6);
        reap();
        return false;
      }
    }
    return false;
  }
  // Lets the stopped session go on: true when it stops again.
  bool resume() {
    if (::write(to_, "\n", 1) != 1) ADD_FAILURE() << "could not wake the session";
    return settle();
  }
  // Lets the stopped session go on to its end.
  void go_on() {
    if (resume()) ADD_FAILURE() << "the session stopped again";
  }
  void kill() {
    ::kill(pid_, SIGKILL);
    reap();
  }
  const std::optional<std::string>& reply() const { return reply_; }

 private:
  std::optional<std::string> next_line() {
    for (;;) {
      if (const std::size_t end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      pollfd p{from_, POLLIN, 0};
      const int ready = ::poll(&p, 1, kHangLimitMs);
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) ADD_FAILURE() << "the session hangs";
      if (ready <= 0) return std::nullopt;
      char chunk[4096];
      const ssize_t n = ::read(from_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  void reap() {
    if (pid_ <= 0) return;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  std::string buffer_;
  std::optional<std::string> reply_;
};

enum class Act { SendBack, Cancel, Exit, OpenAnother, Open };

// What one session does once it has opened the job.
struct Part {
  Act act;
  std::string layer;  // a send-back's layer name, which tells its picture
  double exposure = 0;
};

const Part kSendA{Act::SendBack, "a", 1.0}, kSendB{Act::SendBack, "b", -1.0};
const Part kCancel{Act::Cancel, "", 0}, kExit{Act::Exit, "", 0}, kOpenAnother{Act::OpenAnother, "", 0},
    kOpen{Act::Open, "", 0};
// The send-backs killed before the others begin.
const Part kKilled[] = {{Act::SendBack, "k1", 0.5}, {Act::SendBack, "k2", -0.5}};

std::vector<std::string> act_arguments(const Part& part, const fs::path& another_photo) {
  switch (part.act) {
    case Act::SendBack: return {"send-back", fmt::format("{}", part.exposure), part.layer};
    case Act::Cancel: return {"cancel"};
    case Act::Exit: return {"exit"};
    case Act::OpenAnother: return {"open-other", another_photo.string()};
    case Act::Open: return {"open"};
  }
  return {};
}

// The mean level of each layer's picture, as a session alone sends it back.
const std::map<std::string, double>& picture_means() {
  static const std::map<std::string, double> means = [] {
    std::map<std::string, double> out;
    std::vector<Part> parts = {kSendA, kSendB, kKilled[0], kKilled[1]};
    for (const Part& part : parts) {
      test::TempFolder tmp;
      const fs::path dir = fs::canonical(tmp.path());
      Session alone("locks", "-1", test::make_job(dir, ""), act_arguments(part, {}), dir / "log.txt");
      alone.settle();
      out[part.layer] = mean_level(dir / "output.tif");
    }
    return out;
  }();
  return means;
}

// Whose picture stands at `output`: a layer's, "none" or "another".
std::string picture_at(const fs::path& output) {
  std::error_code ec;
  if (!fs::exists(output, ec)) return "none";
  const double mean = mean_level(output);
  for (const auto& [layer, m] : picture_means())
    if (m == mean) return layer;
  return "another";
}

// What the host reads when it looks now: nothing, or a whole answer; "applied" with its own
// picture.
void check_what_the_host_reads(const fs::path& dir, const std::string& when) {
  std::error_code ec;
  const fs::path done = dir / "done.json";
  if (!fs::exists(done, ec)) return;
  const std::string text = read_text(done);
  const lq::Json answer = lq::Json::parse(text, nullptr, false);
  if (answer.is_discarded() || !answer.is_object() || !answer.contains("status")) {
    ADD_FAILURE() << when << ": done.json holds \"" << text << "\"";
    return;
  }
  if (answer["status"] == "applied") {
    EXPECT_EQ(picture_at(dir / "output.tif"), answer.value("layer", "")) << when << ": " << text;
  }
}

// Each reply against the answer that stands.
void check_replies(const fs::path& dir, const std::vector<std::pair<Part, std::string>>& replies) {
  int sent = 0;
  for (const auto& [part, reply] : replies) {
    if (part.act != Act::SendBack) {
      EXPECT_TRUE(reply.starts_with("json ")) << reply;
      continue;
    }
    if (!reply.starts_with("json \"Sent back to Photoshop")) {
      EXPECT_EQ(reply, std::string("error ") + kJobAnswered) << part.layer;
      continue;
    }
    ++sent;
    const lq::Json answer = lq::Json::parse(read_text(dir / "done.json"), nullptr, false);
    EXPECT_EQ(answer.value("status", ""), "applied") << part.layer << " was sent back";
    EXPECT_EQ(answer.value("layer", ""), part.layer) << part.layer << " was sent back";
    EXPECT_EQ(picture_at(dir / "output.tif"), part.layer) << part.layer << " was sent back";
  }
  EXPECT_LE(sent, 1);
}

// An order of sessions on one job: send-backs killed one after another before each of their
// changes in turn, then a session stopped before each of its changes in turn while others run
// whole, then let go on (or killed).
struct Order {
  const char* name;
  int killed_first;
  Part stopped;
  std::vector<Part> meanwhile;
  bool kill_too;     // the stopped session also killed where it stopped
  bool open_before;  // the stopped session opens the job before the killed ones begin
};

// The cases run by the current test, for its record.
int g_cases = 0;

struct CaseEnd {
  std::vector<bool> killed_stopped;  // whether each killed session reached the change it was killed at
  bool stopped = false;              // whether the stopped session reached its change
};

CaseEnd run_case(const std::string& world, const Order& order, const std::vector<int>& kills, int stop, bool kill) {
  std::string trace = fmt::format("{} in the world {}: killed at", order.name, world);
  for (const int k : kills) trace += fmt::format(" {}", k);
  trace += fmt::format(", {} at {}", kill ? "killed" : "stopped", stop);
  SCOPED_TRACE(trace);
  ++g_cases;
  test::TempFolder tmp, elsewhere;
  const fs::path dir = fs::canonical(tmp.path());
  const fs::path job = test::make_job(dir, "");
  const fs::path another = elsewhere / "another.tif";
  test::make_photo(another);
  const fs::path log = elsewhere / "sessions.log";
  std::vector<std::pair<Part, std::string>> replies;
  CaseEnd end;
  // The stopped session, started at once when it opens the job before the killed ones.
  std::optional<Session> stopped;
  const auto start_stopped = [&](const std::string& at) {
    stopped.emplace(world, at, job, act_arguments(order.stopped, another), log);
    return stopped->settle();
  };
  if (order.open_before && !start_stopped(fmt::format("opened,{}", stop)))
    ADD_FAILURE() << "the session did not stop once it opened the job";
  for (std::size_t k = 0; k < kills.size(); ++k) {
    Session killed(world, std::to_string(kills[k]), job, act_arguments(kKilled[k], another), log);
    end.killed_stopped.push_back(killed.settle());
    if (end.killed_stopped.back()) killed.kill();
    else replies.emplace_back(kKilled[k], killed.reply().value_or(""));
    check_what_the_host_reads(dir, fmt::format("once session {} was killed", k));
  }
  end.stopped = order.open_before ? stopped->resume() : start_stopped(std::to_string(stop));
  check_what_the_host_reads(dir, "while a session is stopped");
  for (const Part& part : order.meanwhile) {
    Session other(world, "-1", job, act_arguments(part, another), log);
    other.settle();
    replies.emplace_back(part, other.reply().value_or(""));
    check_what_the_host_reads(dir, "while a session is stopped, after another");
  }
  if (end.stopped && kill) {
    stopped->kill();
  } else {
    if (end.stopped) stopped->go_on();
    replies.emplace_back(order.stopped, stopped->reply().value_or(""));
  }
  check_what_the_host_reads(dir, "at the end");
  check_replies(dir, replies);
  if (testing::Test::HasFailure()) std::cerr << read_text(log);
  return end;
}

// Every case of the order below the kill points `kills`; answers the last case's end.
CaseEnd run_cases(const std::string& world, const Order& order, std::vector<int>& kills) {
  CaseEnd last;
  if (kills.size() == static_cast<std::size_t>(order.killed_first)) {
    for (int stop = 0;; ++stop) {
      for (const bool kill : {false, true}) {
        if (kill && !order.kill_too) continue;
        last = run_case(world, order, kills, stop, kill);
      }
      if (!last.stopped || testing::Test::HasFailure()) return last;
    }
  }
  const std::size_t level = kills.size();
  for (int k = 0;; ++k) {
    kills.push_back(k);
    last = run_cases(world, order, kills);
    kills.pop_back();
    if (!last.killed_stopped.at(level) || testing::Test::HasFailure()) return last;
  }
}

class JobSessions : public testing::TestWithParam<const char*> {};

TEST_P(JobSessions, OneAnswerWithItsOwnPicture) {
  const Order orders[] = {
      {"send-back vs send-back", 0, kSendA, {kSendB}, true, false},
      {"send-back vs cancel", 0, kSendA, {kCancel}, true, false},
      {"send-back vs exit", 0, kSendA, {kExit}, false, false},
      {"send-back vs opening another photo", 0, kSendA, {kOpenAnother}, false, false},
      {"cancel vs send-back", 0, kCancel, {kSendB}, true, false},
      {"two send-backs killed, then a third (open before them) while another session opens the job",
       2,
       kSendA,
       {kOpen},
       false,
       true},
  };
  g_cases = 0;
  for (const Order& order : orders) {
    std::vector<int> kills;
    run_cases(GetParam(), order, kills);
    if (HasFailure()) break;
  }
  RecordProperty("cases", g_cases);
}

// A send-back killed once it holds the job (just before its picture takes its name, or before its
// answer does) keeps the job: the plug-in has ended its wait on that exit, a later session's
// send-back is refused, and its exit answers nothing.
TEST_P(JobSessions, AKilledClaimerKeepsTheJob) {
  for (const char* killed_before : {"name output.tif", "name done.json"}) {
    SCOPED_TRACE(killed_before);
    test::TempFolder tmp, elsewhere;
    const fs::path dir = fs::canonical(tmp.path());
    const fs::path job = test::make_job(dir, "");
    const fs::path log = elsewhere / "sessions.log";
    Session killed(GetParam(), killed_before, job, act_arguments(kKilled[0], {}), log);
    ASSERT_TRUE(killed.settle());
    killed.kill();
    Session later(GetParam(), "-1", job, act_arguments(kSendA, {}), log);
    later.settle();
    EXPECT_EQ(later.reply(), std::string("error ") + kJobAnswered);
    Session exits(GetParam(), "-1", job, act_arguments(kExit, {}), log);
    exits.settle();
    EXPECT_EQ(exits.reply(), "json null");
    EXPECT_FALSE(fs::exists(dir / "done.json"));
  }
}

INSTANTIATE_TEST_SUITE_P(Worlds, JobSessions, testing::Values("locks", "no-locks", "bare", "locks-unseen"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           std::erase(name, '-');
                           return name;
                         });

}  // namespace
}  // namespace lq::app

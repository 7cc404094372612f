// Sessions of the program answering one filter job, each a process of its own that is stopped or
// killed before each of its changes of the job folder in turn, in the file-system worlds the
// program meets: working locks; locks failing (ENOLCK, as on NFS without a lock manager); neither
// locks, hard links nor a no-replace rename; and locks granted to everyone (a second computer's
// locks go unseen). Whenever the host could look, "done.json" is absent or a whole answer, and an
// "applied" answer has its own session's picture at "output.tif"; the session that claims the job
// first answers it (a send-back is "Sent back" with its own answer and picture), and every other
// send-back is refused with the sentence for a job no longer waiting. A session that had the job
// open when the plug-in read another's answer answers nothing, wherever the plug-in's tidy of the
// folder stands. Sessions are forked from one server (lq-job-session serve), one at a time.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fcntl.h>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "job_folder.h"
#include "lq/app/commands/send_back.h"
#include "lq/app/photo.h"
#include "lq/core/json.h"
#include "lq/core/par.h"
#include "temp_folder.h"

extern char** environ;

namespace lq::app {
namespace {
namespace fs = std::filesystem;
using test::mean_level;
using test::read_text;

// Longer than any session takes on a loaded machine; only a session that hangs reaches it.
constexpr int kHangLimitMs = 120'000;

// Starts sessions as processes forked from one server of the test program, so that a session
// costs a fork, not a start of the whole program (its loading and linking). The server lives as
// long as the test program.
class SessionServer {
 public:
  static SessionServer& get() {
    static SessionServer server;
    return server;
  }
  // A new session with the given arguments, standard input `in`, standard output `out`, standard
  // error appended to `log`: its process id, or -1.
  pid_t start(const fs::path& log, const std::vector<std::string>& args, int in, int out) {
    std::string words = log.string() + '\0';
    for (const std::string& a : args) words += a + '\0';
    iovec part{words.data(), words.size()};
    alignas(cmsghdr) char room[CMSG_SPACE(2 * sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = room;
    message.msg_controllen = sizeof room;
    cmsghdr* carried = CMSG_FIRSTHDR(&message);
    carried->cmsg_level = SOL_SOCKET;
    carried->cmsg_type = SCM_RIGHTS;
    carried->cmsg_len = CMSG_LEN(2 * sizeof(int));
    const int fds[2] = {in, out};
    std::memcpy(CMSG_DATA(carried), fds, sizeof fds);
    pid_t pid = -1;
    if (::sendmsg(socket_, &message, MSG_NOSIGNAL) != static_cast<ssize_t>(words.size()) ||
        ::recv(socket_, &pid, sizeof pid, 0) != sizeof pid)
      ADD_FAILURE() << "the session server does not answer: " << std::strerror(errno);
    return pid;
  }

 private:
  SessionServer() {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
      ADD_FAILURE() << "socketpair: " << std::strerror(errno);
      return;
    }
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, ends[1], STDIN_FILENO);
    char exe[] = LQ_JOB_SESSION_EXE, serve[] = "serve";
    char* argv[] = {exe, serve, nullptr};
    if (const int e = ::posix_spawn(&pid_, exe, &files, nullptr, argv, environ); e != 0)
      ADD_FAILURE() << "spawn: " << std::strerror(e);
    posix_spawn_file_actions_destroy(&files);
    ::close(ends[1]);
    socket_ = ends[0];
  }
  ~SessionServer() {
    ::close(socket_);
    int status = 0;
    while (pid_ > 0 && ::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }

  int socket_ = -1;
  pid_t pid_ = -1;
};

// One session: the program opened on the job, then its acts, as a process of its own that says on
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
    std::vector<std::string> args = {world, stop, job.string()};
    args.insert(args.end(), act.begin(), act.end());
    pid_ = SessionServer::get().start(log, args, in[0], out[1]);
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() {
    if (pid_ > 0 && stopped_) kill();
    if (to_ >= 0) ::close(to_);
    // A session that runs on (after a failure) is let go on to its end, which its test waits for.
    while (pid_ > 0 && next_line()) {
    }
    if (from_ >= 0) ::close(from_);
  }

  // Follows the session until it stops or ends: true when it stopped.
  bool settle() {
    while (pid_ > 0) {
      const std::optional<std::string> line = next_line();
      if (!line) {
        claim_went_ahead();
        if (replies_.empty()) replies_.push_back("ended without a reply");
        pid_ = -1;
        return false;
      }
      if (line->starts_with("change ")) {
        claim_went_ahead();
        if (line->ends_with(" create done.claim")) claim_change_ = line->substr(7, line->find(' ', 7) - 7);
      } else if (line->starts_with("stopped ")) {
        if (line->substr(8) != claim_change_) claim_went_ahead();
        stopped_ = true;
        return true;
      } else if (line->starts_with("reply ")) {
        claim_went_ahead();
        replies_.push_back(line->substr(6));
      }
    }
    return false;
  }
  // Lets the stopped session go on: true when it stops again.
  bool resume() {
    if (::write(to_, "\n", 1) != 1) ADD_FAILURE() << "could not wake the session";
    stopped_ = false;
    claim_went_ahead();
    return settle();
  }
  // Lets the stopped session go on to its end.
  void go_on() {
    if (resume()) ADD_FAILURE() << "the session stopped again";
  }
  // Kills the stopped session and waits for its end (the end of its output: no file of the session
  // is open any more).
  void kill() {
    if (pid_ <= 0 || !stopped_) {
      ADD_FAILURE() << "only a stopped session is killed";
      return;
    }
    ::kill(pid_, SIGKILL);
    while (next_line()) {
    }
    claim_change_.clear();
    stopped_ = false;
    pid_ = -1;
  }
  // The first reply (a session that ended without one: "ended without a reply").
  std::optional<std::string> reply() const {
    if (replies_.empty()) return std::nullopt;
    return replies_.front();
  }
  const std::vector<std::string>& replies() const { return replies_; }
  // Whether the session has made its claim of the job (whatever the claim's outcome).
  bool claimed() const { return claimed_; }
  // The session's number among the sessions of the test program.
  int number() const { return number_; }

 private:
  // A claim told and not stopped before is made once the session goes on.
  void claim_went_ahead() {
    if (!claim_change_.empty()) claimed_ = true;
    claim_change_.clear();
  }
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

  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  std::string buffer_;
  std::vector<std::string> replies_;
  bool stopped_ = false;
  std::string claim_change_;  // the claim told, not yet known to be made
  bool claimed_ = false;
  int number_ = ++started_;
  static inline int started_ = 0;
};

enum class Act { SendBack, Cancel, Exit, Stop, OpenAnother, Open };

// What one session does once it has opened the job.
struct Part {
  Act act;
  std::string layer;  // a send-back's layer name, which tells its picture
  double exposure = 0;
};

const Part kSendA{Act::SendBack, "a", 1.0}, kSendB{Act::SendBack, "b", -1.0};
const Part kCancel{Act::Cancel, "", 0}, kExit{Act::Exit, "", 0}, kStop{Act::Stop, "", 0},
    kOpenAnother{Act::OpenAnother, "", 0}, kOpen{Act::Open, "", 0};
// The send-backs killed before the others begin.
const Part kKilled[] = {{Act::SendBack, "k1", 0.5}, {Act::SendBack, "k2", -0.5}};

std::vector<std::string> act_arguments(const Part& part, const fs::path& another_photo) {
  switch (part.act) {
    case Act::SendBack: return {"send-back", fmt::format("{}", part.exposure), part.layer};
    case Act::Cancel: return {"cancel"};
    case Act::Exit: return {"exit"};
    case Act::Stop: return {"stop"};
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

// A session's reply, and whether it made the job's first claim.
struct Replied {
  Part part;
  std::string reply;
  bool first_claim = false;
};

// Each reply against the answer that stands: the session that made the first claim answered the
// job (a send-back "Sent back" with its own answer and picture, any other act "cancelled"); every
// other send-back is refused.
void check_replies(const fs::path& dir, const std::vector<Replied>& replies) {
  for (const auto& [part, reply, first_claim] : replies) {
    const lq::Json answer = lq::Json::parse(read_text(dir / "done.json"), nullptr, false);
    if (part.act != Act::SendBack) {
      EXPECT_TRUE(reply.starts_with("json ")) << reply;
      if (first_claim) {
        EXPECT_EQ(answer.value("status", ""), "cancelled") << "the first claim was a cancel's";
      }
    } else if (!first_claim) {
      EXPECT_EQ(reply, std::string("error ") + kJobAnswered) << part.layer;
    } else {
      EXPECT_TRUE(reply.starts_with("json \"Sent back to Photoshop")) << part.layer << " claimed first: " << reply;
      EXPECT_EQ(answer.value("status", ""), "applied") << part.layer << " claimed first";
      EXPECT_EQ(answer.value("layer", ""), part.layer) << part.layer << " claimed first";
      EXPECT_EQ(picture_at(dir / "output.tif"), part.layer) << part.layer << " claimed first";
    }
  }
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
  std::vector<Replied> replies;
  CaseEnd end;
  // Sessions run one at a time (the others stopped or gone), so the first that has claimed once
  // it stops or ends made the first claim.
  int first_claim = -1;
  const auto note_claim = [&](const Session& s) {
    if (first_claim < 0 && s.claimed()) first_claim = s.number();
  };
  const auto replied = [&](const Part& part, const Session& s) {
    replies.push_back({part, s.reply().value_or(""), first_claim == s.number()});
  };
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
    note_claim(killed);
    if (!end.killed_stopped.back()) replied(kKilled[k], killed);
    check_what_the_host_reads(dir, fmt::format("once session {} was killed", k));
  }
  end.stopped = order.open_before ? stopped->resume() : start_stopped(std::to_string(stop));
  note_claim(*stopped);
  check_what_the_host_reads(dir, "while a session is stopped");
  for (const Part& part : order.meanwhile) {
    Session other(world, "-1", job, act_arguments(part, another), log);
    other.settle();
    note_claim(other);
    replied(part, other);
    check_what_the_host_reads(dir, "while a session is stopped, after another");
  }
  if (end.stopped && kill) {
    stopped->kill();
  } else {
    if (end.stopped) stopped->go_on();
    note_claim(*stopped);
    replied(order.stopped, *stopped);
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

class JobSessions : public testing::TestWithParam<const char*> {
  // The test's own reads of tiny pictures need no pool of threads.
  lq::par::ThreadLimit one_thread_{1};
};

TEST_P(JobSessions, OneAnswerWithItsOwnPicture) {
  const Order orders[] = {
      {"send-back vs send-back", 0, kSendA, {kSendB}, true, false},
      {"send-back vs cancel", 0, kSendA, {kCancel}, true, false},
      {"send-back vs exit", 0, kSendA, {kExit}, false, false},
      {"send-back vs a stop signal's end", 0, kSendA, {kStop}, false, false},
      {"a stop signal's end vs send-back", 0, kStop, {kSendB}, true, false},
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

// The program's end, after a close or a stop signal, answers a job still open "cancelled", on the
// end's own thread, which may write although no write starts any more.
TEST_P(JobSessions, TheProgramsEndAnswersAnOpenJobCancelled) {
  for (const Part& end : {kExit, kStop}) {
    SCOPED_TRACE(end.act == Act::Exit ? "a close" : "a stop signal");
    test::TempFolder tmp, elsewhere;
    const fs::path dir = fs::canonical(tmp.path());
    Session session(GetParam(), "-1", test::make_job(dir, ""), act_arguments(end, {}), elsewhere / "log.txt");
    session.settle();
    EXPECT_EQ(session.reply().value_or(""), "json null");
    const lq::Json answer = lq::Json::parse(read_text(dir / "done.json"), nullptr, false);
    EXPECT_EQ(answer.value("status", ""), "cancelled") << read_text(elsewhere / "log.txt");
  }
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

// The names in `dir`, or {"(no folder)"} when it is gone.
std::set<std::string> names_in(const fs::path& dir) {
  std::error_code ec;
  if (!fs::exists(dir, ec)) return {"(no folder)"};
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

// The plug-in's tidy once it has read the answer, step by step: the job file first, then the claim
// and the answer, then every other file, then the folder.
void tidy_step(const fs::path& dir, int step) {
  std::error_code ec;
  switch (step) {
    case 0: fs::remove(dir / "edit.lqjob", ec); break;
    case 1:
      fs::remove(dir / "done.claim", ec);
      fs::remove(dir / "done.json", ec);
      break;
    case 2:
      for (const auto& entry : fs::directory_iterator(dir, ec))
        if (!entry.is_directory()) fs::remove(entry.path(), ec);
      break;
    default: fs::remove(dir, ec);
  }
}

// A session that had the job open answers nothing once the plug-in has read another session's
// answer, wherever the plug-in's tidy stands when it acts: its send-back is refused with the
// sentence, its cancel and exit answer nothing, it leaves no file and makes no folder, and the
// tidy then removes the folder.
TEST_P(JobSessions, ASessionLateForAReadAnswerAnswersNothing) {
  const char* const points[] = {"before the job file goes", "once the job file is gone",
                                "once the claim and the answer are gone too", "once every file is gone",
                                "once the folder is gone"};
  for (int done = 0; done < 5; ++done) {
    SCOPED_TRACE(points[done]);
    test::TempFolder plugin_folder, elsewhere;
    const fs::path dir = fs::canonical(plugin_folder.path()) / "filter-1-2";
    fs::create_directory(dir);
    const fs::path job = test::make_job(dir, "");
    const fs::path log = elsewhere / "sessions.log";
    const std::vector<std::string> sends = {"send-back", "1", "a", "then", "cancel", "then", "exit"};
    const std::vector<std::string> cancels = {"cancel", "then", "exit"};
    Session late_send(GetParam(), "opened,-1", job, sends, log),
        late_cancel(GetParam(), "opened,-1", job, cancels, log);
    ASSERT_TRUE(late_send.settle());
    ASSERT_TRUE(late_cancel.settle());
    Session answers(GetParam(), "-1", job, act_arguments(kSendB, {}), log);
    answers.settle();
    ASSERT_TRUE(answers.reply().value_or("").starts_with("json \"Sent back to Photoshop"))
        << answers.reply().value_or("");
    // The plug-in reads the answer and its picture.
    const lq::Json answer = lq::Json::parse(read_text(dir / "done.json"), nullptr, false);
    ASSERT_EQ(answer.value("status", ""), "applied");
    ASSERT_EQ(picture_at(dir / "output.tif"), "b");
    for (int step = 0; step < done; ++step) tidy_step(dir, step);
    const std::set<std::string> left = names_in(dir);

    late_send.go_on();
    EXPECT_EQ(late_send.replies(),
              (std::vector<std::string>{std::string("error ") + kJobAnswered, "json null", "json null"}));
    late_cancel.go_on();
    EXPECT_EQ(late_cancel.replies(), (std::vector<std::string>{"json null", "json null"}));
    EXPECT_EQ(names_in(dir), left);

    for (int step = done; step < 4; ++step) tidy_step(dir, step);
    EXPECT_FALSE(fs::exists(dir)) << "the tidy left the folder";
    if (HasFailure()) std::cerr << read_text(log);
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

// The program's end in a process of its own (lq-end-writer): six commands write photos while the
// end comes, at a random moment or while a call on a share stalls or hangs, after a close or a stop
// signal the process hears as the window hears it, on a folder with and without hard links and the
// no-replace rename. The process must end by itself, with the code that tells its cause, and leave
// only whole photos: no temporary, no empty placeholder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "lq/app/ai/ai_state.h"
#include "lq/app/start/app_start.h"
#include "temp_folder.h"

extern char** environ;

namespace lq::app {
namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uintmax_t kPhotoSize = 256 * 1024;
// Longer than any end here may take: a process still there then is killed, and its test fails.
constexpr auto kKillAfter = std::chrono::seconds(20);

struct WriterRun {
  int status = -1;
  std::chrono::milliseconds took{};
  std::string output;  // standard output and standard error
  bool killed = false;
  std::chrono::milliseconds kill_after{};
};

// Runs the writer process over `folder` with `args` and waits for it, at most `kill_after`.
WriterRun run_writer(const fs::path& folder, std::vector<std::string> args, std::vector<std::string> environment = {},
                     std::chrono::milliseconds kill_after = kKillAfter) {
  args.insert(args.begin(), {LQ_END_WRITER_EXE, folder.string()});
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (char** e = environ; *e != nullptr; ++e) environment.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  test::TempFolder out_folder;
  const std::string out = (out_folder.path() / "output").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  const auto start = Clock::now();
  pid_t pid = 0;
  WriterRun run;
  run.kill_after = kill_after;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return run;
  while (::waitpid(pid, &run.status, WNOHANG) == 0) {
    if (Clock::now() - start > kill_after) {
      ::kill(pid, SIGKILL);
      run.killed = true;
      ::waitpid(pid, &run.status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  run.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  run.output = test::read_text(out);
  return run;
}

// What the process left that it should not have: temporaries, and files that are not whole photos
// (an empty placeholder under a photo's name).
std::vector<std::string> left_behind(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name.find(".lq-writing.") != std::string::npos || fs::file_size(e.path()) != kPhotoSize)
      out.push_back(fmt::format("{} ({} bytes)", name, fs::file_size(e.path())));
  }
  return out;
}

std::string described(const WriterRun& run) {
  if (run.killed) return fmt::format("still running after {} ms, killed", run.kill_after.count());
  if (WIFEXITED(run.status)) return fmt::format("exit code {}", WEXITSTATUS(run.status));
  if (WIFSIGNALED(run.status)) return fmt::format("signal {}", WTERMSIG(run.status));
  return "not run";
}

bool exited_with(const WriterRun& run, int code) {
  return !run.killed && WIFEXITED(run.status) && WEXITSTATUS(run.status) == code;
}

bool says(const WriterRun& run, const std::string& line) {
  return ("\n" + run.output).find("\n" + line + "\n") != std::string::npos;
}

// Where `line` first stands in the output, or npos.
std::size_t where(const WriterRun& run, const std::string& line) {
  const std::size_t at = ("\n" + run.output).find("\n" + line + "\n");
  return at;
}

bool left_at_once(const WriterRun& run) {
  return run.output.find("[app] work under way did not end in time") != std::string::npos;
}

// What every end must hold, whatever its cause: the thread that began it made no file call after
// it began, and an end that drained left only once the end's thread had returned.
void expect_an_orderly_leave(const WriterRun& run) {
  EXPECT_FALSE(says(run, "a file changed on the leaving thread")) << run.output;
  if (says(run, "end drained") && says(run, "the end's thread removed a file"))
    EXPECT_LT(where(run, "the end's thread ended"), where(run, "end drained"))
        << "the ordinary shutdown began before the end's thread had returned\n"
        << run.output;
}

// The exit code after an end of `cause`: a stop signal's tells it.
int code_of(const std::string& cause) {
  if (cause == "SIGTERM") return 128 + SIGTERM;
  if (cause == "SIGINT") return 128 + SIGINT;
  if (cause == "SIGHUP") return 128 + SIGHUP;
  return 0;
}

TEST(ProgramEnd, AProcessEndedWhileItsWritesAreUnderWayEndsByItselfAndLeavesOnlyWholePhotos) {
  std::mt19937 random(20261218);
  for (const char* cause : {"SIGTERM", "SIGHUP", "SIGINT", "closed"})
    for (const bool no_links : {false, true})
      for (int round = 0; round < 6; ++round) {
        const long delay_us = std::uniform_int_distribution<long>(0, 30000)(random);
        SCOPED_TRACE(fmt::format("{}, {}, end after {} µs{}", cause, no_links ? "no links" : "links", delay_us,
                                 round % 2 == 1 ? ", slow removals" : ""));
        test::TempFolder folder;
        // No write starts once the end has begun: the end drains well within its limit.
        std::vector<std::string> args{cause, std::to_string(delay_us), "limit", "8000"};
        if (no_links) args.emplace_back("no-links");
        // Every other round on a share whose removals are slow: the process still leaves only
        // once the end's withdrawal is over.
        if (round % 2 == 1) args.insert(args.end(), {"slow-removals", "200"});
        const WriterRun run = run_writer(folder.path(), args);
        ASSERT_TRUE(exited_with(run, code_of(cause))) << described(run) << "\n" << run.output;
        // A write started after the end would hold it to its limit, round after round.
        ASSERT_TRUE(says(run, "end drained")) << run.output;
        EXPECT_TRUE(says(run, "teardown")) << "the ordinary shutdown follows an end that drained\n" << run.output;
        EXPECT_EQ(left_behind(folder.path()), std::vector<std::string>{});
        expect_an_orderly_leave(run);
      }
}

TEST(ProgramEnd, AnEndThatDrainedLeavesOnlyOnceItsThreadHasReturned) {
  // A batch photo's rename stalls on a share until 200 ms into a stop signal's end: its temporary
  // is known, so the end's own thread removes it. That thread must have returned before the
  // ordinary shutdown tears anything down.
  test::TempFolder folder;
  const WriterRun run = run_writer(folder.path(), {"SIGTERM", "0", "stall-name", "w0-", "limit", "8000"});
  ASSERT_TRUE(exited_with(run, 128 + SIGTERM)) << described(run) << "\n" << run.output;
  ASSERT_TRUE(says(run, "end drained")) << run.output;
  ASSERT_TRUE(says(run, "the end's thread removed a file")) << run.output;
  expect_an_orderly_leave(run);
  EXPECT_EQ(left_behind(folder.path()), std::vector<std::string>{});
}

TEST(ProgramEnd, AWriteThatNeverEndsHasItsTemporaryRemovedBeforeTheEndSaysItIsDone) {
  // After a close, a photo's rename hangs for good on a share: the end waits for it until its limit
  // draws near, then removes the temporary (slowly: the share takes 200 ms a removal), and only then
  // may the process leave, at once.
  test::TempFolder folder;
  const WriterRun run = run_writer(folder.path(),
                                   {"closed", "0", "hang-name", "w0-", "slow-removals", "200", "limit", "1500"});
  ASSERT_TRUE(exited_with(run, 0)) << described(run) << "\n" << run.output;
  EXPECT_TRUE(left_at_once(run)) << run.output;
  EXPECT_EQ(left_behind(folder.path()), std::vector<std::string>{});
  expect_an_orderly_leave(run);
}

TEST(ProgramEnd, AStopSignalWhileACreateStallsOnAShareWaitsForItAndLeavesNothingOfIt) {
  // Stalled once the file is made, before the create returns: the end cannot know of that file
  // until the call returns, and the writer then removes it itself, so the process must wait for it.
  struct Case {
    const char* stalled;  // the part of the stalled names
    bool no_links;
  };
  // Every writer's temporary, then the placeholders of new names, then the temporary of the one
  // writer that runs on a thread of its own rather than as a command.
  for (const Case c :
       {Case{".lq-writing.", false}, Case{".lq-writing.", true}, Case{"-0.jpg", true}, Case{"w5-0.lq-writing.", false}})
    for (const char* cause : {"SIGTERM", "closed"}) {
      SCOPED_TRACE(fmt::format("{} stalled, {}, {}", c.stalled, c.no_links ? "no links" : "links", cause));
      test::TempFolder folder;
      std::vector<std::string> args{cause, "0", "stall", c.stalled, "limit", "8000"};
      if (c.no_links) args.emplace_back("no-links");
      const WriterRun run = run_writer(folder.path(), args);
      ASSERT_TRUE(exited_with(run, code_of(cause))) << described(run) << "\n" << run.output;
      EXPECT_TRUE(says(run, "end drained")) << run.output;
      EXPECT_EQ(left_behind(folder.path()), std::vector<std::string>{});
      expect_an_orderly_leave(run);
      // The stall lasts 200 ms from the end's start: the process outlived it, and not by far.
      EXPECT_GE(run.took, std::chrono::milliseconds(200));
    }
}

TEST(ProgramEnd, WhatTheEndWaitsForIsNamedAsAUserKnowsIt) {
  // A photo's write stalls on a share: the end names the photos it waits to see saved, not a count
  // of writes or commands.
  test::TempFolder folder;
  const WriterRun run = run_writer(folder.path(),
                                   {"SIGTERM", "0", "stall", ".lq-writing.", "say-waiting", "limit", "8000"});
  ASSERT_TRUE(exited_with(run, 128 + SIGTERM)) << described(run) << "\n" << run.output;
  const std::size_t at = run.output.find("the end waits for ");
  ASSERT_NE(at, std::string::npos) << run.output;
  const std::string line = run.output.substr(at, run.output.find('\n', at) - at);
  EXPECT_TRUE(line.starts_with("the end waits for saving w")) << line;
  EXPECT_EQ(line.find("command"), std::string::npos) << line;
  EXPECT_EQ(line.find("under way"), std::string::npos) << line;
}

TEST(ProgramEnd, AStopSignalDuringACloseWaitTurnsItIntoTheStopSignalsEnd) {
  // The close waits for a create that stalls on a share; a SIGTERM 50 ms into that wait makes the
  // stalled write withdraw what it made once its call returns, and the exit tells the signal.
  for (const bool no_links : {false, true}) {
    SCOPED_TRACE(no_links ? "no links" : "links");
    test::TempFolder folder;
    std::vector<std::string> args{"closed", "0", "stall", "w0-0.", "then-signal", "limit", "8000"};
    if (no_links) args.emplace_back("no-links");
    const WriterRun run = run_writer(folder.path(), args);
    ASSERT_TRUE(exited_with(run, 128 + SIGTERM)) << described(run) << "\n" << run.output;
    EXPECT_EQ(left_behind(folder.path()), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(folder.path() / "w0-0.jpg")) << "the stalled write withdrew, it did not finish";
  }
}

// A host's job folder holding only the job file "edit.lqjob", as the plug-in leaves it while the
// program starts; answers the job file's path.
fs::path make_job(const fs::path& folder) {
  const std::string job = fmt::format(R"({{"version":1,"filter":true,"document":"Layer 1","input":"{0}/input.tif",)"
                                      R"("output":"{0}/output.tif","done":"{0}/done.json"}})",
                                      folder.string());
  test::write_text(folder / "edit.lqjob", job);
  return folder / "edit.lqjob";
}

TEST(ProgramEnd, AHostsJobIsAnsweredCancelledWhenTheEndComesBeforeItIsOpen) {
  // Named at the start, before the page opened it; or being opened by a command (`lqcore invoke`'s
  // first) as the end began, so that it became the document only after the end looked for one.
  for (const char* how : {"start-job", "opening-job"})
    for (const char* cause : {"SIGTERM", "closed"}) {
      SCOPED_TRACE(fmt::format("{}, {}", how, cause));
      test::TempFolder folder, job_folder;
      const fs::path job = make_job(fs::canonical(job_folder.path()));
      const WriterRun run = run_writer(folder.path(), {cause, "0", how, job.string(), "limit", "8000"});
      ASSERT_TRUE(exited_with(run, code_of(cause))) << described(run) << "\n" << run.output;
      EXPECT_EQ(test::read_text(job.parent_path() / "done.json"), R"({"status":"cancelled"})");
    }
}

TEST(ProgramEnd, AtTheLimitTheLeavingThreadRemovesNothingEvenWhenTheEndsThreadNeverCameToIt) {
  // After a close, the end's thread answers the host's job, and the share hangs for good as it
  // claims it, before the end has removed anything; a batch photo's temporary is known to the end
  // (its rename hangs too). At the limit the process leaves at once: what is left stays, since a
  // removal on the leaving thread could hang it as well.
  test::TempFolder folder, job_folder;
  const fs::path job = make_job(fs::canonical(job_folder.path()));
  const WriterRun run = run_writer(folder.path(),
                                   {"closed", "0", "start-job", job.string(), "hang", "done.claim", "hang-name", "w0-",
                                    "limit", "1500"},
                                   {}, std::chrono::milliseconds(1500) + std::chrono::seconds(8));
  ASSERT_TRUE(exited_with(run, 0)) << described(run) << "\n" << run.output;
  EXPECT_TRUE(left_at_once(run)) << run.output;
  EXPECT_FALSE(says(run, "a file changed on the leaving thread")) << run.output;
}

TEST(ProgramEnd, AShareThatHangsForGoodHoldsTheProcessNoLongerThanTheLimitAndItLeavesWithoutTeardown) {
  // Calls on the share never return: after a stop signal, the end's removal of a batch photo's
  // temporary (known to the end: its rename was held when the end began); after a close, a create
  // that the end waits for. Each hangs before the end begins or by its own doing, so that the end
  // can never drain first; or a thread stuck for good holds a stdio stream's lock. The process
  // leaves at the end's limit, at once, making no call on a file (a removal would hang it too),
  // taking no lock that the stuck threads hold, and tearing no library down beside them, with the
  // code of its cause.
  struct Case {
    const char* cause;
    std::vector<std::string> hang;
  };
  constexpr auto kLimit = std::chrono::milliseconds(1500);
  constexpr auto kMargin = std::chrono::seconds(8);  // a loaded machine's worst
  for (const Case& c : {Case{"SIGTERM", {"stall-name", "w0-", "hang", ".lq-writing."}},
                        Case{"closed", {"hang-create", ".lq-writing."}}, Case{"SIGHUP", {"hold-stream"}}}) {
    SCOPED_TRACE(c.cause);
    test::TempFolder folder;
    std::vector<std::string> args{c.cause, "0", "limit", std::to_string(kLimit.count())};
    args.insert(args.end(), c.hang.begin(), c.hang.end());
    const WriterRun run = run_writer(folder.path(), args, {}, kLimit + kMargin);
    EXPECT_FALSE(says(run, "teardown")) << "libraries torn down beside a live thread\n" << run.output;
    EXPECT_FALSE(says(run, "end drained")) << run.output;
    EXPECT_FALSE(says(run, "a file changed on the leaving thread")) << run.output;
    ASSERT_FALSE(run.killed) << "still there " << kMargin.count()
                             << " s past the end's limit: the end did not leave at "
                             << "its limit\n"
                             << run.output;
    EXPECT_TRUE(exited_with(run, code_of(c.cause))) << described(run) << "\n" << run.output;
    EXPECT_TRUE(left_at_once(run)) << run.output;
  }
}

TEST(ProgramEnd, WhileTheEndRunsOnlyAPersonsSecondCtrlCQuitsAtOnce) {
  // The first signal's end waits for a create that hangs for good (its limit 8 s). A second signal
  // 10 ms later: SIGINT, a person's second Ctrl+C, ends the process at once as SIGINT does;
  // SIGTERM or SIGHUP, the system sending its request again (a closed terminal's two hang-ups,
  // `make` passing its signal on, a logout's pair), is that request: the end goes on and the exit
  // tells the first signal.
  struct Case {
    const char* first;
    const char* second;
    bool quits;
  };
  for (const Case c : {Case{"SIGTERM", "SIGINT", true}, Case{"SIGINT", "SIGINT", true}, Case{"SIGHUP", "SIGINT", true},
                       Case{"SIGHUP", "SIGHUP", false}, Case{"SIGTERM", "SIGHUP", false},
                       Case{"SIGHUP", "SIGTERM", false}, Case{"SIGINT", "SIGTERM", false}}) {
    SCOPED_TRACE(fmt::format("{}, then {}", c.first, c.second));
    test::TempFolder folder;
    // Long enough that a second Ctrl+C lost shows as the end reaching its limit instead.
    const auto limit = c.quits ? std::chrono::milliseconds(8000) : std::chrono::milliseconds(1500);
    const WriterRun run = run_writer(folder.path(),
                                     {c.first, "0", "hang-create", ".lq-writing.", "second-signal", c.second, "limit",
                                      std::to_string(limit.count())},
                                     {}, limit + std::chrono::seconds(8));
    if (c.quits) {
      EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGINT)
          << "a second Ctrl+C must quit at once; " << described(run) << " after " << run.took.count() << " ms\n"
          << run.output;
    } else {
      EXPECT_TRUE(exited_with(run, code_of(c.first))) << "the repeat must not quit; " << described(run) << "\n"
                                                      << run.output;
      EXPECT_TRUE(left_at_once(run)) << "the end went on to its limit\n" << run.output;
      const std::string repeat = "[app] asked to end again";
      EXPECT_EQ(run.output.find(repeat), run.output.rfind(repeat)) << "logged once\n" << run.output;
    }
  }
}

TEST(ProgramEnd, TheSystemsRepeatedSignalEndsInOrderAndLeavesNothing) {
  // A closed terminal's two hang-ups, a logout's SIGTERM and SIGHUP: while a batch photo's create
  // stalls on a share, the end withdraws it and drains, and the exit tells the first signal.
  for (const auto& [first, second] :
       {std::pair{"SIGHUP", "SIGHUP"}, std::pair{"SIGTERM", "SIGHUP"}, std::pair{"SIGHUP", "SIGTERM"}}) {
    SCOPED_TRACE(fmt::format("{}, then {}", first, second));
    test::TempFolder folder;
    const WriterRun run = run_writer(folder.path(),
                                     {first, "0", "stall", ".lq-writing.", "second-signal", second, "limit", "8000"});
    ASSERT_TRUE(exited_with(run, code_of(first))) << described(run) << "\n" << run.output;
    EXPECT_TRUE(says(run, "end drained")) << run.output;
    EXPECT_EQ(left_behind(folder.path()), std::vector<std::string>{});
    expect_an_orderly_leave(run);
  }
}

TEST(ProgramEnd, TheEndWaitsForTheCommandsUnderWayAndStartsNoneAfterIt) {
  // A command that runs on for 300 ms after the end began (nothing of it a write) ends before the
  // process leaves, whatever ended the program; one offered after the end began never runs.
  for (const char* cause : {"SIGTERM", "closed"}) {
    SCOPED_TRACE(cause);
    test::TempFolder folder;
    const WriterRun run = run_writer(folder.path(), {cause, "0", "job", "300", "late-command", "limit", "8000"});
    ASSERT_TRUE(exited_with(run, code_of(cause))) << described(run) << "\n" << run.output;
    EXPECT_TRUE(says(run, "job ended")) << run.output;
    EXPECT_LT(run.output.find("job ended"), run.output.find("end drained")) << run.output;
    // Nothing starts once the end has begun: a command offered then is dropped, never run.
    EXPECT_TRUE(says(run, "late command dropped")) << run.output;
    EXPECT_FALSE(says(run, "late command ran")) << run.output;
  }
}

TEST(ProgramEnd, APanicReportedAsTheProcessTearsDownStillReachesTheLog) {
  // The last handler of the ordinary shutdown reports a panic: the hook must still be there, after
  // every destructor of a static has run. Freed memory is scribbled over, so that a hook destroyed
  // with the statics cannot pass by chance.
  test::TempFolder folder;
  const WriterRun run = run_writer(folder.path(), {"closed", "0", "limit", "8000", "panic-at-exit"},
                                   {"MALLOC_PERTURB_=85"});
  ASSERT_TRUE(exited_with(run, 0)) << described(run) << "\n" << run.output;
  EXPECT_NE(run.output.find("[panic] panicked at the end writer's last handler:\na late panic"), std::string::npos)
      << run.output;
}

}  // namespace
}  // namespace lq::app

namespace lq::app {
namespace {

TEST(ProgramEnd, TheWayOutTakesNoLockThatALoadOfTheAiEngineHolds) {
  // A load of the AI engine holds its lock for as long as its calls on the models folder take, for
  // good on a folder that hangs. The way out at the end's limit must not wait for it.
  auto state = new_app_state();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> holding;
  std::thread loader([&state, &holding, released] {
    auto held = state->ai->engine.lock();
    holding.set_value();
    released.wait();
  });
  holding.get_future().wait();
  auto asked = std::async(std::launch::async, [&state] { return exit_at_once(*state); });
  const bool answered = asked.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  release.set_value();
  loader.join();
  EXPECT_TRUE(answered) << "the way out waited for the AI engine's lock";
  EXPECT_FALSE(asked.get());
}

}  // namespace
}  // namespace lq::app

// The graphics-card check of the AI restore kinds: the child's report, retries after driver
// resets, the remembered verdict and its file, and the time-limited child process itself.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <deque>

#include "env_guard.h"
#include "lq/app/ai/gpu_check.h"
#include "temp_folder.h"

namespace lq::app {
namespace {

namespace fs = std::filesystem;
using lq::ai::RestoreSettings;

// Feeds the graphics-card check made-up child results and looks at its verdict, its log and the
// files it leaves, then runs real shell commands through the time-limited runner. Results go into
// `children` before `run` is called; the check takes them one at a time through `system.run`,
// which notes the command line. What the check remembers lies in the temporary folder of the
// `Scripted` object, so a second `run` on the same object with `files()` stands for the next start
// of the program. Passing no files makes the check start a child again.
LimitedRun child(std::optional<int> code, std::string out, std::string err = "") {
  return LimitedRun{code, std::move(out), std::move(err), true, true};
}

// A check whose children are scripted; it records their command lines.
struct Scripted {
  test::TempFolder dir;
  AiState ai;
  std::deque<LimitedRun> children;
  // Holds the whole command line of a start; the last argument is the step the child begins at.
  std::vector<std::vector<std::string>> started;
  GpuCheckSystem system;
  Scripted() {
    *ai.models_folder.lock() = dir / "models";
    system.program = fs::path("/opt/lq/lumaquill");
    system.retry_wait = std::chrono::milliseconds(0);
    // The closure keeps the address of this object, so a `Scripted` has to stay where it was
    // built.
    system.run = [this](const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                        std::chrono::milliseconds drain) -> std::expected<LimitedRun, std::string> {
      // 121 seconds is one second more than the two minutes the log announces.
      EXPECT_EQ(limit, std::chrono::seconds(121));
      EXPECT_EQ(drain, std::chrono::seconds(3));
      // Noted before the queue is looked at, so a start beyond the script still counts in
      // `started`.
      started.push_back(argv);
      if (children.empty()) return std::unexpected(std::string("no child scripted"));
      LimitedRun next = children.front();
      children.pop_front();
      return next;
    };
  }
  // The third value is the fingerprint. It is the first line of the check file, and a file with
  // another one there is not used.
  GpuCheckFiles files() const { return {dir / "gpu-check.txt", dir / "gpu-denoise-running", "check 2|prog:1:2"}; }
  std::vector<std::string> steps() const {
    std::vector<std::string> out;
    for (const auto& argv : started) out.push_back(argv.back());
    return out;
  }
};

struct Checked {
  GpuVerdict verdict;
  std::string log;
};
Checked run(Scripted& s, const std::optional<GpuCheckFiles>& files, RestoreKind kind = RestoreKind::denoise) {
  // The capture spans just the check, so `log` holds what this one call wrote to stderr.
  testing::internal::CaptureStderr();
  GpuVerdict verdict = check_ai_gpu(files, kind, &s.ai, s.system);
  return {verdict, testing::internal::GetCapturedStderr()};
}

// The child prints no META line, and the metacommands then count as on. FP16=0 gives fp32, so the
// settings {false, true, 2} become the file line "2,fp32,meta".
TEST(GpuCheck, APassedChildGivesItsSettingAndTheFileRemembersIt) {
  Scripted s;
  s.children = {child(0, "LEVEL=2\nFP16=0\n")};
  const Checked c = run(s, s.files());
  EXPECT_EQ(c.verdict, (RestoreSettings{false, true, 2}));
  ASSERT_EQ(s.started.size(), 1u);
  EXPECT_EQ(s.started[0], (std::vector<std::string>{"/opt/lq/lumaquill", "--probe-denoise", (s.dir / "models").string(),
                                                    "denoise", "0"}));
  EXPECT_EQ(test::read_text(s.dir / "gpu-check.txt"), "check 2|prog:1:2\n2,fp32,meta\n");
  EXPECT_NE(c.log.find("[ai] denoise graphics-card check: starting (once per app / model update, up to 2 minutes)\n"),
            std::string::npos)
      << c.log;
  EXPECT_NE(c.log.find("[ai] denoise graphics-card check: ok, level 2, fp32, metacommands on ("), std::string::npos);
  EXPECT_NE(c.log.find(" ms, exit 0 / 0x00000000)\n"), std::string::npos) << c.log;

  // The next run of the program takes it from the file.
  const Checked again = run(s, s.files());
  // The queue is empty by now, so a new child would have failed and given no settings.
  EXPECT_EQ(again.verdict, (RestoreSettings{false, true, 2}));
  EXPECT_EQ(s.started.size(), 1u);
  EXPECT_EQ(again.log, "[ai] denoise graphics-card check: remembered — level 2, fp32, metacommands on\n");
}

// Exit code 5 with LOST=n means the driver was reset at step n. The first loss at n starts the
// next child at n, a second loss at the same n starts it at n + 1.
TEST(GpuCheck, DriverResetsRetryFromTheSameStepOnceThenFromTheNext) {
  struct Case {
    const char* what;
    std::vector<LimitedRun> children;
    std::vector<std::string> steps;
    GpuVerdict verdict;
  };
  // In the first case the starts are 0, then 3 after the first loss, then 4 after the second.
  // Losing step 7 twice ends the check without a start at 8. In the third case each loss is at a
  // new step, yet the seventh child, which would pass, is not started: six starts are the limit. A
  // level printed by a child that crashed does not count.
  const std::vector<Case> cases = {
      {"reset at 3 twice, then passed",
       {child(5, "LOST=3\n"), child(5, "LOST=3\n"), child(0, "LEVEL=1\nFP16=1\nMETA=0\n")},
       {"0", "3", "4"},
       RestoreSettings{true, false, 1}},
      {"reset at 7 twice", {child(5, "LOST=7\n"), child(5, "LOST=7\n")}, {"0", "7"}, std::nullopt},
      {"six children at new steps",
       {child(5, "LOST=1"), child(5, "LOST=2"), child(5, "LOST=3"), child(5, "LOST=4"), child(5, "LOST=5"),
        child(5, "LOST=6"), child(0, "LEVEL=3")},
       {"0", "1", "2", "3", "4", "5"},
       std::nullopt},
      {"exit 5 without a step", {child(5, "LOST=x\n")}, {"0"}, std::nullopt},
      {"exit 0 without a level", {child(0, "FP16=1\n")}, {"0"}, std::nullopt},
      {"crashed", {child(-1073741819, "LEVEL=3\n")}, {"0"}, std::nullopt},
  };
  for (const Case& c : cases) {
    Scripted s;
    // Each case gets its own object, so neither queued children nor noted starts carry over.
    s.children.assign(c.children.begin(), c.children.end());
    const Checked checked = run(s, std::nullopt, RestoreKind::sharpen);
    EXPECT_EQ(checked.verdict, c.verdict) << c.what;
    EXPECT_EQ(s.steps(), c.steps) << c.what;
    // The log counts ways from one and the steps count from zero, so a second start at step 3
    // reads "way 4". Cases with a single start have no such line.
    if (c.steps.size() > 1) {
      EXPECT_NE(checked.log.find(fmt::format(" again from way {} (", std::stoi(c.steps[1]) + 1)), std::string::npos)
          << checked.log;
    }
  }
  Scripted crashed;
  crashed.children = {child(-1073741819, "")};
  EXPECT_NE(run(crashed, std::nullopt)
                .log.find("[ai] denoise graphics-card check: failed — AI Denoise will use the CPU ("),
            std::string::npos);
  // No files are passed, so the failure before this is not remembered and a new child runs. The
  // log shows the code twice: -1073741819 as an unsigned 32-bit number is 3221225477, which is
  // 0xC0000005.
  crashed.children = {child(-1073741819, "")};
  EXPECT_NE(run(crashed, std::nullopt).log.find(", exit -1073741819 / 0xC0000005)\n"), std::string::npos);
  crashed.children = {child(std::nullopt, "")};
  EXPECT_NE(run(crashed, std::nullopt).log.find(", exit none (crashed or timed out))\n"), std::string::npos);
}

TEST(GpuCheck, OldFilesCpuOnceAndCrashMarkersLeadToANewCheck) {
  {  // 15 days old
    // The fingerprint matches and the line is well formed, so age alone causes the new check, and
    // level 0 replaces the stored 3.
    Scripted s;
    test::write_text(s.files().check_file, "check 2|prog:1:2\n3,fp16,meta\n");
    // Set after the write, which would otherwise stamp the file with the current time.
    fs::last_write_time(s.files().check_file, fs::file_time_type::clock::now() - std::chrono::hours(24 * 15));
    s.children = {child(0, "LEVEL=0\n")};
    EXPECT_EQ(run(s, s.files()).verdict, (RestoreSettings{false, true, 0}));
    EXPECT_EQ(s.started.size(), 1u);
  }
  {  // another fingerprint
    Scripted s;
    test::write_text(s.files().check_file, "check 2|prog:1:3\r\n3,fp16,meta\r\n");
    s.children = {child(0, "LEVEL=0\n")};
    run(s, s.files());
    EXPECT_EQ(s.started.size(), 1u);
  }
  {  // "cpu?" checks again; a second failure sticks
    Scripted s;
    test::write_text(s.files().check_file, "check 2|prog:1:2\r\ncpu?\r\n");
    // The stored "cpu?" is one failure already, so this one makes it "cpu". That also shows that
    // CRLF line ends are read: an unreadable line would have led to "cpu?" again, as in the next
    // block.
    s.children = {child(1, "")};
    EXPECT_EQ(run(s, s.files()).verdict, std::nullopt);
    EXPECT_EQ(test::read_text(s.files().check_file), "check 2|prog:1:2\ncpu\n");
    const Checked again = run(s, s.files());
    EXPECT_EQ(again.verdict, std::nullopt);
    EXPECT_EQ(again.log, "[ai] denoise graphics-card check: remembered — CPU\n");
    EXPECT_EQ(s.started.size(), 1u);
  }
  {  // a first failure is "cpu?"; a malformed line checks again
    Scripted s;
    // A level of 300 is not accepted. The line then counts as no earlier failure, so the failed
    // child leaves "cpu?" and not the final "cpu".
    test::write_text(s.files().check_file, "check 2|prog:1:2\n300,fp16,meta\n");
    s.children = {child(1, "")};
    run(s, s.files());
    EXPECT_EQ(test::read_text(s.files().check_file), "check 2|prog:1:2\ncpu?\n");
  }
  {  // a crash marker
    Scripted s;
    test::write_text(s.files().check_file, "check 2|prog:1:2\n+3,fp16,meta,extra\n");
    // No child is scripted yet, so level 3 can come from the file alone: a leading plus and an
    // extra field are tolerated.
    EXPECT_EQ(run(s, s.files()).verdict, (RestoreSettings{true, true, 3}));
    // The marker outweighs the check file, which was good enough for the run just before.
    test::write_text(s.files().running_marker, "");
    s.children = {child(0, "LEVEL=1\n")};
    const Checked c = run(s, s.files());
    EXPECT_EQ(c.verdict, (RestoreSettings{false, true, 1}));
    EXPECT_EQ(c.log.rfind(fmt::format("[ai] the last run on the graphics card did not finish — checking the card again "
                                      "({})\n",
                                      s.files().check_file.string()),
                          0),
              0u)
        << c.log;
    // Were the marker left behind, the next run would check the card once more.
    EXPECT_FALSE(fs::exists(s.files().running_marker));
  }
}

TEST(GpuCheck, TheChildsErrorsAreEchoedWithoutColourAndTheLogFileIsWritten) {
  Scripted s;
  // Declared after `s`, so the variable is put back before the folder it points to is deleted.
  test::EnvGuard env;
  env.set("LOCALAPPDATA", s.dir.path().string());
  fs::create_directories(s.dir / "Lumaquill");
  // The error text mixes colour codes with an empty and a blank line. The echo drops all of these,
  // while the log file keeps the text byte for byte.
  s.children = {child(4, "out\n", "\x1b[1;31merror:\x1b[m bad driver\n\n   \n\x1b[0;93mwarn\x1b[m\n")};
  const Checked c = run(s, std::nullopt, RestoreKind::denoise_smooth);
  EXPECT_TRUE(c.log.ends_with("[ai]   check: error: bad driver\n[ai]   check: warn\n")) << c.log;
  const std::string log = test::read_text(s.dir / "Lumaquill" / "gpu-check-denoise-smooth.log");
  EXPECT_EQ(log.rfind("exit Some(4) after ", 0), 0u) << log;
  EXPECT_TRUE(log.ends_with(" ms\nout\n\n\x1b[1;31merror:\x1b[m bad driver\n\n   \n\x1b[0;93mwarn\x1b[m\n")) << log;

  // No models folder or no program: the processor without a child.
  Scripted none;
  none.system.program.reset();
  EXPECT_EQ(run(none, std::nullopt).verdict, std::nullopt);
  EXPECT_TRUE(none.started.empty());
}

// With `exec`, sleep takes the place of the shell, so no second process keeps the output open
// after the kill. In the next command the background sleep inherits both outputs and outlives the
// shell.
TEST(GpuCheck, TheChildIsKilledAtTheLimitAndAnOutputHeldOpenIsLeft) {
  // A child that would end by itself with code 0 has none: it was killed at the limit.
  auto hung = run_program_limited({"/bin/sh", "-c", "echo started; exec sleep 20"}, std::chrono::milliseconds(300),
                                  std::chrono::seconds(3));
  ASSERT_TRUE(hung) << hung.error();
  EXPECT_EQ(hung->exit_code, std::nullopt);
  // What the child wrote before the kill is kept.
  EXPECT_EQ(hung->out, "started\n");
  EXPECT_TRUE(hung->out_closed);

  auto held = run_program_limited({"/bin/sh", "-c", "sleep 5 & echo hi >&2; exit 3"}, std::chrono::seconds(10),
                                  std::chrono::milliseconds(200));
  ASSERT_TRUE(held) << held.error();
  // The shell's own exit code is kept although the outputs stay open past the 200 ms of waiting.
  EXPECT_EQ(held->exit_code, 3);
  EXPECT_FALSE(held->err_closed);
  EXPECT_FALSE(held->out_closed);

  auto ok = run_program_limited({"/bin/sh", "-c", "echo LEVEL=3; echo e >&2"}, std::chrono::seconds(10),
                                std::chrono::seconds(3));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->exit_code, 0);
  EXPECT_EQ(ok->out, "LEVEL=3\n");
  EXPECT_EQ(ok->err, "e\n");
  // A program that cannot be started is an error, not a run with some exit code.
  EXPECT_FALSE(run_program_limited({"/nonexistent/program"}, std::chrono::seconds(1), std::chrono::seconds(1)));
}

}  // namespace
}  // namespace lq::app

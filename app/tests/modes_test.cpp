// The command-line modes: reading the switches, the AI denoise probe's lines and exit codes, the
// graphics-card operations check's report, and the real program in both diagnostic modes.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "env_guard.h"
#include "lq/app/start/modes.h"
#include "lq/app/platform/process.h"
#include "temp_folder.h"

namespace lq::app {
namespace {

namespace fs = std::filesystem;
using test::read_text;

// Puts the program name in front, as read_switch gets the arguments of a real start. The insert
// comes before the pointers are taken because it may move the strings. The pointers lead into
// args, which ends with this call, so the Switch must not refer to that text.
Switch switch_of(std::vector<std::string> args) {
  args.insert(args.begin(), "lumaquill");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  return read_switch(argv);
}

TEST(Modes, ToolWordsAndSkipCounts) {
  // Words match in exact case. An unknown word gives no value rather than 0, since 0 already means
  // "denoise".
  const std::vector<std::pair<std::string, std::optional<std::size_t>>> tools =
      {{"denoise", 0},         {"sharpen", 1},    {"denoise-smooth", 2}, {"detail", 3}, {"Sharpen", std::nullopt},
       {"blur", std::nullopt}, {"", std::nullopt}};
  for (const auto& [word, kind] : tools) EXPECT_EQ(ai_tool_kinds(word), kind) << word;
  // One leading plus and then digits only: a single other character makes the whole text count as
  // 0, so "2x" is 0 and not 2. Larger numbers stop at 7, even one too big for 64 bits.
  const std::vector<std::pair<std::string, std::uint32_t>> skips = {{"0", 0},  {"3", 3},  {"+5", 5},
                                                                    {"7", 7},  {"12", 7}, {"99999999999999999999", 7},
                                                                    {"", 0},   {"+", 0},  {"-1", 0},
                                                                    {"2x", 0}, {" 2", 0}, {"++2", 0}};
  for (const auto& [text, skip] : skips) EXPECT_EQ(read_skip_count(text), skip) << text;
}

TEST(Modes, SwitchesOnlyAsTheFirstArgument) {
  // "sharpen" becomes tool 1, and 12 is held to the limit of 7.
  const Switch probe = switch_of({"--probe-denoise", "/ai", "sharpen", "12"});
  ASSERT_TRUE(std::holds_alternative<DenoiseProbe>(probe));
  EXPECT_EQ(std::get<DenoiseProbe>(probe).folder, "/ai");
  EXPECT_EQ(std::get<DenoiseProbe>(probe).tool, 1u);
  EXPECT_EQ(std::get<DenoiseProbe>(probe).skip, 7u);
  // A bad tool word or count does not refuse the switch: both fall back to 0, so "blur" probes the
  // same tool as "denoise".
  const Switch blur = switch_of({"--probe-denoise", "/ai", "blur", "two"});
  EXPECT_EQ(std::get<DenoiseProbe>(blur).tool, 0u);
  EXPECT_EQ(std::get<DenoiseProbe>(blur).skip, 0u);
  // A missing folder still selects the probe, with an empty path.
  const Switch bare = switch_of({"--probe-denoise"});
  EXPECT_EQ(std::get<DenoiseProbe>(bare).folder, "");

  const Switch ops = switch_of({"--check-gpu-ops", "/runtime"});
  ASSERT_TRUE(std::holds_alternative<GpuOpsCheck>(ops));
  EXPECT_EQ(std::get<GpuOpsCheck>(ops).runtime, "/runtime");
  EXPECT_EQ(std::get<GpuOpsCheck>(ops).models, "");

  // No arguments, a photo first, a value joined with "=", capitals or a single dash all leave the
  // Switch empty, so no mode is chosen.
  for (const auto& args : std::vector<std::vector<std::string>>{{},
                                                                {"photo.jpg", "--probe-denoise"},
                                                                {"--probe-denoise=1"},
                                                                {"--CHECK-GPU-OPS"},
                                                                {"-check-gpu-ops"}})
    EXPECT_TRUE(std::holds_alternative<std::monostate>(switch_of(args))) << (args.empty() ? "" : args[0]);
}

// Checks that answer what the test gives and note what they were asked.
struct FakeChecks {
  bool files = true;
  std::expected<GpuRestoreChoice, std::string> choice = GpuRestoreChoice{};
  std::expected<std::string, std::string> report = std::string();
  // Each check adds its name and arguments, closed by a semicolon, so one comparison shows which
  // checks ran, in what order and with what. Nothing clears it between runs.
  std::string asked;
  // The lambdas hold this object's address and read its fields when called, so it must outlive the
  // AiChecks, and an answer changed later still counts.
  AiChecks checks() {
    return {[this](const fs::path& f) {
              asked += "files " + f.string() + ";";
              return files;
            },
            [this](const fs::path& f, std::size_t tool, std::uint32_t skip) {
              asked += fmt::format("gpu {} {} {};", f.string(), tool, skip);
              return choice;
            },
            [this](const fs::path& r, const fs::path& m) {
              asked += "models " + r.string() + " " + m.string() + ";";
              return report;
            }};
  }
};

TEST(Modes, DenoiseProbeLinesAndExitCodes) {
  struct Case {
    bool files;
    std::expected<GpuRestoreChoice, std::string> choice;
    int code;
    const char* out;
    const char* err;
  };
  // An error that starts with "DEVICE_LOST=" gives code 5, and what follows the prefix goes to the
  // output as the LOST line. Other errors give code 4 and appear only on the error stream.
  const std::vector<Case> cases = {
      {false, GpuRestoreChoice{}, 2, "", "no AI files in /ai dir\n"},
      {true, GpuRestoreChoice{3, true, false}, 0, "LEVEL=3\nFP16=1\nMETA=0\n", ""},
      {true, GpuRestoreChoice{0, false, true}, 0, "LEVEL=0\nFP16=0\nMETA=1\n", ""},
      {true, std::unexpected(std::string("DEVICE_LOST=level 2, metacommands on")), 5, "LOST=level 2, metacommands on\n",
       "the graphics driver reset the card — the app checks again in a new process\n"},
      {true, std::unexpected(std::string("The denoise model failed: bad shape")), 4, "",
       "The denoise model failed: bad shape\n"},
  };
  for (const Case& c : cases) {
    // The values follow the order of the fields in FakeChecks. A new fake per case starts with an
    // empty record.
    FakeChecks fake{c.files, c.choice, std::string(), ""};
    // Tool 2 and skip 5 differ, so swapping them on the way to the check would show in the record.
    const ModeResult r = run_denoise_probe(DenoiseProbe{"/ai dir", 2, 5}, fake.checks());
    EXPECT_EQ(r.code, c.code) << c.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    // Without the files the probe must stop before it touches the graphics card.
    EXPECT_EQ(fake.asked, c.files ? "files /ai dir;gpu /ai dir 2 5;" : "files /ai dir;");
  }
}

TEST(Modes, GpuOpsReportIsWrittenToTheModelsFolderAndPrinted) {
  test::TempFolder models, cwd;
  FakeChecks fake;
  fake.report = std::string("depth: ok\npeople: ok\n");
  ModeResult r = run_gpu_ops_check(GpuOpsCheck{"/rt", models.path()}, fake.checks());
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "depth: ok\npeople: ok\n");
  EXPECT_EQ(read_text(models / "report.txt"), r.out);
  EXPECT_EQ(fake.asked, "models /rt " + models.path().string() + ";");

  // A failed check is still exit code 0; with no folders the current one is used.
  test::EnvGuard env;
  // An empty models path writes report.txt to the current folder, so the test moves into a
  // temporary one first.
  env.enter(cwd.path());
  fake.report = std::unexpected(std::string("no runtime"));
  r = run_gpu_ops_check(GpuOpsCheck{}, fake.checks());
  EXPECT_EQ(r.code, 0);
  // The error text gets no line feed of its own.
  EXPECT_EQ(r.out, "check failed: no runtime");
  EXPECT_EQ(read_text(cwd / "report.txt"), "check failed: no runtime");
  // A report that cannot be written is only printed.
  r = run_gpu_ops_check(GpuOpsCheck{"", cwd / "absent"}, fake.checks());
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "check failed: no runtime");
}

TEST(Modes, ProgramAnswersTheDiagnosticSwitchesWithoutALog) {
  test::TempFolder home, models;
  test::EnvGuard env;
  env.set("HOME", home.path().string());
  env.set("XDG_STATE_HOME", (home / "state").string());
  // Home and state folder both lead into the temporary home, and this variable is removed so that
  // it cannot name another place for the program's files.
  env.set("LOCALAPPDATA", std::nullopt);
  // The "ai" folder is never created, so the probe ends with code 2 before any model is needed.
  auto probe = run_program({LQ_LUMAQUILL_EXE, "--probe-denoise", (home / "ai").string(), "sharpen", "12"});
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->exit_code, 2);
  EXPECT_EQ(probe->out, "");
  EXPECT_EQ(probe->err, "no AI files in " + (home / "ai").string() + "\n");

  // The empty argument holds the runtime's place, so that the models folder is read as the second
  // one.
  auto ops = run_program({LQ_LUMAQUILL_EXE, "--check-gpu-ops", "", models.path().string()});
  ASSERT_TRUE(ops);
  EXPECT_EQ(ops->exit_code, 0);
  EXPECT_TRUE(ops->out.starts_with("check failed: ")) << ops->out;
  EXPECT_EQ(read_text(models / "report.txt"), ops->out);
  EXPECT_EQ(ops->err, "");
  // The state folder lies inside home, so this one check covers both.
  EXPECT_TRUE(fs::is_empty(home.path()));  // no log folder, no settings
}

}  // namespace
}  // namespace lq::app

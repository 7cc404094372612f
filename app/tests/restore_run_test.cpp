// AI restore runs: the check files and their fingerprint, the speed record and slow-card
// detection, and whole runs on the tiny identity model with the card refused, without a card
// route, allowed or failing.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ai_folder.h"
#include "env_guard.h"
#include "lq/ai/runtime.h"
#include "lq/app/ai/restore_run.h"
#include "lq/testing/expected.h"
#include "temp_folder.h"

namespace lq::app {
namespace {

namespace fs = std::filesystem;
using Clock = SpeedTracker::Clock;

// Reports parts 1..n, one every `ms`; answers the slow flags.
std::vector<bool> feed(SpeedTracker& tracker, std::size_t n, int ms) {
  std::vector<bool> slow;
  // The report times are computed from one start instead of waited for, so the test takes no real
  // time: part 1 lands on `t0`, and 8 parts at 2000 ms span 14000 ms.
  const auto t0 = Clock::now();
  for (std::size_t done = 1; done <= n; ++done)
    slow.push_back(tracker.report(done, t0 + std::chrono::milliseconds(ms * static_cast<int>(done - 1))));
  return slow;
}

TEST(RestoreRun, ACardMuchSlowerThanUsualIsReportedOnceTheFirstFivePartsAreBehind) {
  SpeedTracker unknown("denoise level 3, fp32, metacommands on", std::nullopt);
  testing::internal::CaptureStderr();
  // With no usual speed on record a card can still be called slow. The first five flags stay false
  // however long the parts take; the sixth report is the earliest that can raise one.
  const auto slow = feed(unknown, 8, 2000);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(slow, (std::vector<bool>{false, false, false, false, false, true, true, true}));
  // Three reports are flagged, yet the whole captured text is compared, so a second log line would
  // fail here: the warning is written once per tracker.
  EXPECT_EQ(log,
            "[ai] denoise level 3, fp32, metacommands on: 2000 ms per part, usually unknown — the graphics card "
            "is busy or saving power\n");
  EXPECT_EQ(unknown.measured(), 2000.0);

  SpeedTracker usual("k", 250.0);
  EXPECT_EQ(feed(usual, 8, 300), std::vector<bool>(8, false));  // not above 4 x 250
  SpeedTracker much("k", 250.0);
  testing::internal::CaptureStderr();
  // The limit is 4 x 250 = 1000 ms, which 1100 ms exceeds; `back()` is the flag of the seventh
  // report, past the first five.
  EXPECT_TRUE(feed(much, 7, 1100).back());
  EXPECT_NE(testing::internal::GetCapturedStderr().find("1100 ms per part, usually 250 ms — "), std::string::npos);
  SpeedTracker few("k", std::nullopt);
  feed(few, 5, 5000);
  EXPECT_EQ(few.measured(), std::nullopt);  // fewer than six reports measure nothing
}

TEST(RestoreRun, TheSpeedRecordKeepsOneLinePerKeyAndOtherLinesAsTheyAre) {
  test::TempFolder dir;
  const fs::path file = dir / "ai-speed.txt";
  EXPECT_EQ(read_usual_speed(file, "a"), std::nullopt);
  // Key `a` comes twice, first with text that is no number: the reader passes over that line and
  // takes 250 from the later one. The blanks around 120 must not stop it from being read.
  test::write_text(file, "a\tfast\nb\t 120 \na\t250\nc\t7\n");
  EXPECT_EQ(read_usual_speed(file, "a"), 250.0);
  EXPECT_EQ(read_usual_speed(file, "b"), 120.0);
  // Writing drops both old `a` lines and appends one new line with the speed rounded to whole
  // milliseconds, 199.6 to 200. The line for `b` keeps its odd blanks.
  write_usual_speed(file, "a", 199.6);
  EXPECT_EQ(test::read_text(file), "b\t 120 \nc\t7\na\t200\n");
  write_usual_speed(dir / "new.txt", "d", 5);
  EXPECT_EQ(test::read_text(dir / "new.txt"), "d\t5\n");
}

TEST(RestoreRun, CheckFilesNameTheKindAndTheFingerprintFollowsTheModelFiles) {
  test::TempFolder dir;
  fs::create_directories(dir / "models");
  // Only three of these six names may enter the fingerprint: `.onnx` has no stem, `c.ONNX` differs
  // in case and `notes.txt` is of another kind. They are created in a different order from the one
  // expected below.
  for (const char* name : {"b.onnx", "a.pak", "DirectML.dll", ".onnx", "c.ONNX", "notes.txt"})
    test::write_text(dir / "models" / name, "12345");
  test::write_text(dir / "prog", "xy");
  fs::last_write_time(dir / "models" / "b.onnx", fs::file_time_type::clock::now());
  const auto files = gpu_check_files(dir / "records" / "Lumaquill", dir / "prog", dir / "models", RestoreKind::denoise);
  ASSERT_TRUE(files);
  EXPECT_TRUE(fs::is_directory(dir / "records" / "Lumaquill"));
  EXPECT_EQ(files->check_file, dir / "records" / "Lumaquill" / "gpu-check.txt");
  EXPECT_EQ(files->running_marker, dir / "records" / "Lumaquill" / "gpu-denoise-running");
  // Keeps the name and size of a `name:size:rest` entry by cutting at the second colon, so the
  // last field is left out of the comparisons.
  const auto field = [](const std::string& fp) { return fp.substr(0, fp.find(':', fp.find(':') + 1)); };
  std::vector<std::string> parts;
  // Splits the fingerprint at each bar. `bar` is set in the body before the step expression reads
  // it; when no bar is left it is `npos`, which makes `substr` take the rest and then ends the
  // loop.
  for (std::size_t at = 0, bar; at != std::string::npos; at = bar == std::string::npos ? bar : bar + 1) {
    bar = files->fingerprint.find('|', at);
    parts.push_back(files->fingerprint.substr(at, bar == std::string::npos ? bar : bar - at));
  }
  ASSERT_EQ(parts.size(), 5u) << files->fingerprint;
  EXPECT_EQ(parts[0], "check 2");
  EXPECT_EQ(field(parts[1]), "prog:2");
  EXPECT_EQ(field(parts[2]), "DirectML.dll:5");
  EXPECT_EQ(field(parts[3]), "a.pak:5");
  EXPECT_EQ(field(parts[4]), "b.onnx:5");
  // One more byte changes the size from 5 to 6, so the fingerprints differ even if the file clock
  // is too coarse to show a new time.
  test::write_text(dir / "models" / "b.onnx", "123456");
  EXPECT_NE(models_fingerprint(dir / "prog", dir / "models"), files->fingerprint);
  // A missing models folder gives no check files at all, whereas a missing program path alone, as
  // in the next call, does not prevent them.
  EXPECT_EQ(gpu_check_files(dir / "r", std::nullopt, dir / "missing", RestoreKind::sharpen), std::nullopt);
  EXPECT_EQ(gpu_check_files(dir / "r", std::nullopt, dir / "models", RestoreKind::sharpen)->check_file,
            dir / "r" / "gpu-check-sharpen.txt");
  EXPECT_EQ(file_fingerprint(dir / "nothing"), "nothing:0:0");
}

struct Progress {
  // The four values of one progress call, in order: parts done, parts in total, and two flags. The
  // last flag is expected to be true only in the block where the check refuses the card.
  std::vector<std::tuple<std::size_t, std::size_t, bool, bool>> calls;
};

TEST(RestoreRun, WholeRunsOnTheIdentityModel) {
  test::TempFolder dir;
  test::make_ai_folder(dir / "models", {{"depth_anything_v2_vits.onnx", "depth_mean3.onnx"},
                                        {"ai_denoise.onnx", "restore_identity.onnx"}});
  test::EnvGuard env;
  // The run finds its records folder through this variable, so the files land in the temporary
  // folder, where `records` below looks for them.
  env.set("LOCALAPPDATA", dir.path().string());
  const std::size_t w = 400, h = 340;
  std::vector<std::uint16_t> photo(w * h * 3);
  // 37 is odd, so every 65536 consecutive samples contain each 16-bit value once; the 408000
  // samples here cover the full range.
  for (std::size_t i = 0; i < photo.size(); ++i) photo[i] = static_cast<std::uint16_t>((i * 37) % 65536);

  int children = 0;
  std::vector<std::string> reports;
  GpuCheckSystem system;
  system.program = dir / "models" / "ai_denoise.onnx";  // any file: only its fingerprint counts
  system.run = [&](const std::vector<std::string>&, std::chrono::milliseconds,
                   std::chrono::milliseconds) -> std::expected<LimitedRun, std::string> {
    ++children;
    // While `reports` is empty the child ends with 1 and no output, which the check takes as a
    // refusal. The last block fills it to let the check pass.
    if (reports.empty()) return LimitedRun{1, "", "", true, true};
    return LimitedRun{0, reports.front(), "", true, true};
  };
  const auto run = [&](AiState& ai, bool allowed, Progress& p) {
    // GoogleTest allows one stderr capture at a time, so `run` must not be called inside another
    // one.
    testing::internal::CaptureStderr();
    auto r = run_ai_restore(
        &ai, RestoreKind::denoise, allowed, photo, w, h,
        [&](std::size_t d, std::size_t t, bool s, bool c) { p.calls.emplace_back(d, t, s, c); }, [] { return false; },
        system);
    testing::internal::GetCapturedStderr();
    return r;
  };
  const fs::path records = dir / "Lumaquill";

  {  // the card not allowed: the processor, no check, no marker
    // Each block has its own `AiState`, so only the files on disk, `children` and `system` carry
    // over between blocks.
    AiState ai;
    *ai.candidates.lock() = std::vector<fs::path>{dir / "models"};
    Progress p;
    auto r = run(ai, false, p);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->device, "CPU");
    // Cutting the photo into four parts and joining them again must leave each sample exactly as
    // it was.
    EXPECT_TRUE(std::equal(photo.begin(), photo.end(), r->pixels.begin()));
    ASSERT_EQ(p.calls.size(), 4u);
    for (const auto& [d, t, s, c] : p.calls) EXPECT_TRUE(t == 4 && !s && !c);
    EXPECT_EQ(children, 0);
    EXPECT_FALSE(fs::exists(records / "gpu-denoise-running"));
  }
  {  // allowed, but this runtime has no graphics-card route at all: the processor as above
    system.card_route = lq::ai::runtime_has_card_route;
    AiState ai;
    *ai.candidates.lock() = std::vector<fs::path>{dir / "models"};
    Progress p;
    auto r = run(ai, true, p);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->device, "CPU");
    ASSERT_EQ(p.calls.size(), 4u);
    for (const auto& [d, t, s, c] : p.calls) EXPECT_TRUE(!s && !c);
    EXPECT_EQ(children, 0);
    EXPECT_FALSE(fs::exists(records / "gpu-denoise-running"));
    EXPECT_FALSE(fs::exists(records / "gpu-check.txt"));
    system.card_route = [] { return true; };  // below: a card route, whose check decides
  }
  {  // allowed, the check refuses the card: every report says so; checked once per run of the program
    AiState ai;
    *ai.candidates.lock() = std::vector<fs::path>{dir / "models"};
    Progress p;
    ASSERT_TRUE(run(ai, true, p));
    for (const auto& [d, t, s, c] : p.calls) EXPECT_TRUE(!s && c);
    EXPECT_EQ(children, 1);
    EXPECT_EQ(test::read_text(records / "gpu-check.txt").substr(test::read_text(records / "gpu-check.txt").find('\n')),
              "\ncpu?\n");
    // The same `ai` is used again, and `children` stays at 1: the second run relies on the earlier
    // answer.
    Progress again;
    ASSERT_TRUE(run(ai, true, again));
    EXPECT_EQ(children, 1);
    EXPECT_FALSE(fs::exists(records / "ai-speed.txt"));
  }
  {  // allowed and passed, but the card run ends on the processor: the check file goes
    // With the saved answer removed and a new state, the check has to start a child again, taking
    // `children` from 1 to 2.
    fs::remove(records / "gpu-check.txt");
    reports = {"LEVEL=3\n"};
    AiState ai;
    *ai.candidates.lock() = std::vector<fs::path>{dir / "models"};
    Progress p;
    auto r = run(ai, true, p);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->device, "CPU");
    // The device is the processor here too, but the last flag stays false because the check itself
    // passed.
    for (const auto& [d, t, s, c] : p.calls) EXPECT_TRUE(!s && !c);
    EXPECT_EQ(children, 2);
    EXPECT_FALSE(fs::exists(records / "gpu-check.txt"));
    EXPECT_FALSE(fs::exists(records / "gpu-denoise-running"));
    EXPECT_FALSE(fs::exists(records / "ai-speed.txt"));
  }
  AiState none;
  Progress p;
  // Without candidate folders the run fails before any restoring, and the list after the colon is
  // empty.
  EXPECT_EQ(error_of(run(none, true, p)), "AI masks need the AI files (models folder) — not found in: ");
}

}  // namespace
}  // namespace lq::app

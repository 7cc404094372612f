// Every log call is one line of the log: names and messages from outside cannot start lines of
// their own, so the diagnostics report shows only what the program itself wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "lq/app/core/startup.h"
#include "lq/app/dispatch/dispatch.h"
#include "lq/app/host/job_file.h"
#include "lq/app/host/silent_job.h"
#include "lq/app/info/diagnostics.h"
#include "lq/app/photo.h"
#include "lq/app/start/app_start.h"
#include "lq/ai/log.h"
#include "lq/gpu/context.h"
#include "env_guard.h"
#include "recording.h"
#include "temp_folder.h"

namespace lq::app {
namespace {
namespace fs = std::filesystem;
using test::call;
using test::json_arg;
using test::Reply;

const std::string kForged = "\n[gpu] error: the graphics card failed its check";

std::string logged(std::string_view text) {
  testing::internal::CaptureStderr();
  log_line(text);
  return testing::internal::GetCapturedStderr();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  for (std::string_view line : split_lines(text)) out.emplace_back(line);
  return out;
}

void make_photo(const fs::path& p) {
  std::vector<std::uint16_t> px(std::size_t{8} * 6 * 3, 30000);
  ASSERT_TRUE(write_photo(p.string(), 8, 6, std::move(px), 16, PhotoMeta{}));
}

TEST(LogLines, ControlCharactersAreWrittenOutAndOtherTextKept) {
  const std::pair<std::string, std::string> cases[] = {
      {"[open] x" + kForged + ".tif", "[open] x\\n[gpu] error: the graphics card failed its check.tif\n"},
      {"[open] a\r\nb\tc", "[open] a\\r\\nb\\tc\n"},
      {std::string("[open] \x1b[31mred\x7f\0z", 18), "[open] \\x1b[31mred\\x7f\\x00z\n"},
      // C1 controls and the Unicode line and paragraph separators.
      {"[open] a\u0085b\u009bc\u2028d\u2029e", "[open] a\\u0085b\\u009bc\\u2028d\\u2029e\n"},
      // Ordinary UTF-8, its neighbours of the escaped characters and bytes that are not UTF-8 stay.
      {"[open] ภาพถ่าย café ñ \u00a0\u2027\u202a \\n", "[open] ภาพถ่าย café ñ \u00a0\u2027\u202a \\n\n"},
      {"[open] \xff\xc2", "[open] \xff\xc2\n"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(logged(in), out);
  // A panic report keeps its own line feed between the place and the message, and only that one.
  EXPECT_EQ(
      describe_panic(PanicInfo{"task" + kForged, "boom" + kForged}),
      "panicked at task\\n[gpu] error: the graphics card failed its check:\nboom\\n[gpu] error: the graphics card "
      "failed its check");
}

// A photo named with a line break in it is opened; the log it leaves gives the diagnostics report
// no "[gpu]" problem.
TEST(LogLines, AHostileFileNameCannotForgeAProblemInTheReport) {
  test::TempFolder tmp, local;
  test::EnvGuard env;
  env.set("LOCALAPPDATA", local.path().string());
  const fs::path photo = tmp / ("x" + kForged + ".png");
  make_photo(photo);
  auto state = new_app_state();
  testing::internal::CaptureStderr();
  const Reply r = call(*state, "open_image", R"({"path":)" + json_arg(photo.string()) + "}");
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_EQ(r.kind, Reply::Json) << r.text;
  const auto logged_lines = lines_of(log);
  ASSERT_EQ(logged_lines.size(), 1u) << log;
  EXPECT_EQ(logged_lines[0], "[open] x\\n[gpu] error: the graphics card failed its check.png");

  fs::create_directories(local / "Lumaquill");
  test::write_text(local / "Lumaquill" / "lumaquill.log", log);
  const auto report = lines_of(diagnostics_report({"0.1.163", "cpu", {}}));
  const auto heading = std::find(report.begin(), report.end(), "Last problems in the log (1):");
  ASSERT_NE(heading, report.end()) << log;
  ASSERT_EQ(report.end() - heading, 2);
  EXPECT_TRUE(heading[1].starts_with("  [open] x\\n[gpu] error")) << heading[1];
}

// The AI runtime and the GPU engine write their own lines, which name AI folders and carry the
// driver's messages: each is one line of the log too, and the report lists no forged panic.
TEST(LogLines, TheAiAndGpuLibrariesLinesCannotForgeAPanic) {
  const std::string forged = "\n[panic] panicked at src/main.rs:1:1:\nforged";
  const std::string escaped = "\\n[panic] panicked at src/main.rs:1:1:\\nforged";
  std::atomic<bool> lost{false};
  const std::pair<std::function<void()>, std::string> cases[] = {
      {[&] { lq::ai::log_line("[ai] could not load /ai" + forged + "/DirectML.dll"); },
       "[ai] could not load /ai" + escaped + "/DirectML.dll"},
      {[&] { lq::gpu::log_gpu_line("[gpu] using /ai" + forged); }, "[gpu] using /ai" + escaped},
      {[&] { lq::gpu::on_gpu_device_lost(lq::gpu::LostReason::Unknown, "reset" + forged, lost); },
       "[gpu] device lost (Unknown): reset" + escaped},
  };
  std::string log;
  for (const auto& [write, line] : cases) {
    testing::internal::CaptureStderr();
    write();
    const std::string written = testing::internal::GetCapturedStderr();
    EXPECT_EQ(written, line + "\n");
    log += written;
  }
  test::TempFolder local;
  test::EnvGuard env;
  env.set("LOCALAPPDATA", local.path().string());
  fs::create_directories(local / "Lumaquill");
  test::write_text(local / "Lumaquill" / "lumaquill.log", log);
  const std::string report = diagnostics_report({"0.1.163", "cpu", {}});
  for (std::string_view line : split_lines(report)) EXPECT_FALSE(line.starts_with("  [panic]")) << report;
}

// The silent job's own lines name the job's paths, which the job file gives.
TEST(LogLines, ASilentJobFailureNamingAHostileFolderIsOneLine) {
  test::TempFolder tmp;
  const fs::path dir = fs::canonical(tmp.path()) / ("job" + kForged);
  fs::create_directories(dir / "output.tif" / "inner");  // a folder that cannot be replaced
  make_photo(dir / "input.tif");
  const Json job = {{"version", 1},
                    {"filter", true},
                    {"silent", true},
                    {"document", "Layer 1"},
                    {"input", (dir / "input.tif").string()},
                    {"output", (dir / "output.tif").string()},
                    {"done", (dir / "done.json").string()},
                    {"preset", Json::parse(R"({"effects":[]})")}};
  test::write_text(dir / "edit.lqjob", job.dump());
  auto accepted = read_job_file(dir / "edit.lqjob");
  ASSERT_TRUE(accepted) << accepted.error();
  testing::internal::CaptureStderr();
  EXPECT_EQ(run_silent_job(*accepted, std::chrono::steady_clock::now()), 1);
  const std::string log = testing::internal::GetCapturedStderr();
  const auto logged_lines = lines_of(log);
  ASSERT_EQ(logged_lines.size(), 1u) << log;
  EXPECT_TRUE(logged_lines[0].starts_with("[silent] Could not write ")) << log;
  EXPECT_NE(logged_lines[0].find("/job\\n[gpu] error: the graphics card failed its check/output.tif"),
            std::string::npos)
      << log;
}

}  // namespace
}  // namespace lq::app

// Every log call is one line of the log: names and messages from outside cannot start lines of
// their own, so the diagnostics report shows only what the program itself wrote.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "lq/app/core/startup.h"
#include "lq/app/dispatch/dispatch.h"
#include "lq/app/host/job_file.h"
#include "lq/app/host/silent_job.h"
#include "lq/app/info/diagnostics.h"
#include "lq/app/photo.h"
#include "lq/app/start/app_start.h"
#include "lq/app/start/program_end.h"
#include "lq/app/start/stop_signals.h"
#include "lq/app/text.h"
#include "lq/ai/log.h"
#include "lq/core/log/log_writer.h"
#include "lq/gpu/context.h"
#include "env_guard.h"
#include "own_process.h"
#include "recording.h"
#include "temp_folder.h"
#include "wait_until.h"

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
  for (std::string_view line : text_lines(text, true)) out.emplace_back(line);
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
  for (std::string_view line : text_lines(report, true)) EXPECT_FALSE(line.starts_with("  [panic]")) << report;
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

// A file that stalls: a pipe that nobody reads, its buffer one page, as a write to a share that
// hangs waits. Reading it lets the writer move again.
struct StalledFile {
  int read = -1;
  int write = -1;
  StalledFile() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    read = ends[0];
    write = ends[1];
    ::fcntl(write, F_SETPIPE_SZ, 4096);
  }
  ~StalledFile() {
    if (read >= 0) ::close(read);
  }
  // All that comes until every writing end is closed.
  std::string read_to_end() const {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(read, buffer, sizeof buffer)) != 0;)
      if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
      else if (errno != EINTR) break;
    return text;
  }
};

// While the log's file stalls, a line returns at once; the queue keeps what it can hold and counts
// the rest; once the file takes lines again, the log holds the kept lines in their order, says how
// many were left out right where they were, and goes on.
TEST(LogWriter, WhileItsFileStallsALineReturnsAtOnceAndWhatWasLeftOutIsToldWhereItWas) {
  using namespace std::chrono_literals;
  StalledFile file;
  ASSERT_GE(file.write, 0);
  auto writer = std::make_unique<core::LogWriter>(file.write, 16 * 1024);
  constexpr int kLines = 4000;  // some 100 KB: far past the pipe's page and the queue
  std::atomic<bool> logged{false};
  std::thread logging([&] {
    for (int i = 0; i < kLines; ++i) writer->push(fmt::format("[test] line {:04}\n", i));
    logged.store(true);
  });
  const bool returned = test::wait_until([&] { return logged.load(); }, 20s);
  // A flush while the file stalls gives up at its deadline.
  const auto asked = std::chrono::steady_clock::now();
  const bool flushed_while_stalled = writer->flush(asked + 100ms);
  const auto flush_took = std::chrono::steady_clock::now() - asked;

  std::string text;
  std::thread reading([&] { text = file.read_to_end(); });
  logging.join();
  EXPECT_TRUE(writer->flush(std::chrono::steady_clock::now() + 20s));
  for (int i = 0; i < 3; ++i) writer->push(fmt::format("[test] after {}\n", i));
  EXPECT_TRUE(writer->flush(std::chrono::steady_clock::now() + 20s));
  writer.reset();  // closes the file
  reading.join();
  ASSERT_TRUE(returned) << "a line waited for the stalled file";
  EXPECT_FALSE(flushed_while_stalled);
  EXPECT_GE(flush_took, 100ms);
  EXPECT_LT(flush_took, 10s);

  // Each line in its place, each gap told where it was and with its size, then the later lines.
  int next = 0;            // the first line not yet seen
  std::uint64_t told = 0;  // lines the last notice said were left out
  int notices = 0;
  std::vector<std::string> after;
  for (const std::string& line : lines_of(text)) {
    int number = 0;
    unsigned long left_out = 0;
    if (std::sscanf(line.c_str(), "[test] line %d", &number) == 1) {
      EXPECT_TRUE(after.empty()) << line;
      EXPECT_EQ(static_cast<std::uint64_t>(number), next + told) << line;
      next = number + 1;
      told = 0;
    } else if (line.starts_with("[test] after")) {
      after.push_back(line);
    } else {
      ASSERT_EQ(std::sscanf(line.c_str(), "[app] %lu", &left_out), 1) << line;
      EXPECT_EQ(line, core::LogWriter::dropped_line(left_out));
      EXPECT_EQ(told, 0u) << "two notices in a row";
      told = left_out;
      ++notices;
    }
  }
  EXPECT_EQ(next + told, static_cast<std::uint64_t>(kLines)) << "a line neither written nor told";
  EXPECT_GT(notices, 0) << "nothing was left out: the queue held everything";
  EXPECT_EQ(after, (std::vector<std::string>{"[test] after 0", "[test] after 1", "[test] after 2"}));
}

// A program whose log's file stalls (its home on a share that hangs) logs without waiting, and
// still ends within its bound: after a stop signal, an uncaught exception, a crash. The log is a
// fifo whose one page is full, held open by this test and never read.
TEST(LogWriter, AProgramWhoseLogStallsStillEndsInTime) {
  using namespace std::chrono_literals;
  if (const auto role = test::own_process_role()) {
    if (!open_log(std::getenv("LQ_TEST_LOG_FOLDER"))) ::_exit(3);
    install_crash_handlers();
    std::atomic<int> heard{0};
    hear_stop_signals([&heard](int signal) { heard.store(signal); });
    for (int i = 0; i < 2000; ++i) log_line(fmt::format("[test] line {} while the log's file stalls", i));
    std::fputs("logged\n", stdout);
    std::fflush(stdout);
    if (*role == "exception") std::thread([] { throw std::logic_error("state lost"); }).join();
    if (*role == "crash") ::raise(SIGSEGV);
    while (heard.load() == 0) std::this_thread::sleep_for(1ms);
    log_line("[app] asked to end");
    ProgramEnd end(new_app_state(), EndCause::Stopped, 5s);
    end.wait();
    const bool at_once = end.leave_at_once();
    const int code = exit_code_after_end(0);
    if (at_once) exit_now(code);
    std::exit(code);
  }
  struct Case {
    const char* role;
    std::function<bool(int)> ended_as;
  };
  const Case cases[] = {
      {"stop", [](int s) { return WIFEXITED(s) && WEXITSTATUS(s) == 128 + SIGTERM; }},
      {"exception", [](int s) { return WIFEXITED(s) && WEXITSTATUS(s) == kExitPanic; }},
      {"crash", [](int s) { return WIFSIGNALED(s) && WTERMSIG(s) == SIGSEGV; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.role);
    test::TempFolder folder;
    const fs::path log = folder / "lumaquill.log";
    ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
    fs::create_directory(folder / "lumaquill.old.log");  // the old log cannot take its name
    const int held = ::open(log.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ::fcntl(held, F_SETPIPE_SZ, 4096);
    const int filler = ::open(log.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    const std::string page(4096, 'x');
    while (::write(filler, page.data(), page.size()) > 0) {
    }
    ::close(filler);

    auto child = test::start_own_process(c.role, true, {"LQ_TEST_LOG_FOLDER=" + folder.path().string()});
    ASSERT_GT(child.pid, 0);
    // Its lines logged: each returned while the log's file stalled.
    std::string out;
    const bool logged = test::wait_until(
        [&] {
          pollfd ready{child.out, POLLIN, 0};
          char buffer[512];
          if (::poll(&ready, 1, 0) > 0)
            if (const ssize_t n = ::read(child.out, buffer, sizeof buffer); n > 0) out.append(buffer, n);
          return out.find("logged\n") != std::string::npos;
        },
        30s);
    if (logged && std::string_view(c.role) == "stop") ::kill(child.pid, SIGTERM);
    // The end's own limit is 5 s; the rest is room for a loaded machine.
    const auto status = test::wait_own_process(child.pid, 30s);
    ::close(child.out);
    ::close(held);
    EXPECT_TRUE(logged) << "a line waited for the log's file";
    ASSERT_TRUE(status) << "the program did not end within 30 s";
    EXPECT_TRUE(c.ended_as(*status)) << *status;
  }
}

}  // namespace
}  // namespace lq::app

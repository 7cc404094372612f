// The program's end in a process of its own (lq-end-writer): six commands write photos while the
// end comes, at a random moment or while a create on a share stalls, after a close or a stop
// signal, on a folder with and without hard links and the no-replace rename. The process must end
// by itself (code 0, no crash) and leave only whole photos: no temporary, no empty placeholder.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "temp_folder.h"

extern char** environ;

namespace lq::app {
namespace {
namespace fs = std::filesystem;

constexpr std::uintmax_t kPhotoSize = 256 * 1024;

struct WriterRun {
  int status = -1;
  std::chrono::milliseconds took{};
};

// Runs the writer process over `folder` with `args` and waits for it.
WriterRun run_writer(const fs::path& folder, std::vector<std::string> args) {
  args.insert(args.begin(), {LQ_END_WRITER_EXE, folder.string()});
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  WriterRun run;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return run;
  if (::waitpid(pid, &run.status, 0) != pid) run.status = -1;
  run.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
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

std::string described(int status) {
  if (WIFEXITED(status)) return fmt::format("exit code {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return fmt::format("signal {}", WTERMSIG(status));
  return "not run";
}

TEST(ProgramEnd, AProcessEndedWhileItsWritesAreUnderWayEndsByItselfAndLeavesOnlyWholePhotos) {
  std::mt19937 random(20261218);
  for (const char* cause : {"stopped", "closed"})
    for (const bool no_links : {false, true})
      for (int round = 0; round < 12; ++round) {
        const long delay_us = std::uniform_int_distribution<long>(0, 30000)(random);
        SCOPED_TRACE(fmt::format("{}, {}, end after {} µs", cause, no_links ? "no links" : "links", delay_us));
        test::TempFolder folder;
        std::vector<std::string> args{cause, std::to_string(delay_us)};
        if (no_links) args.emplace_back("no-links");
        const WriterRun run = run_writer(folder.path(), args);
        ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << described(run.status);
        EXPECT_EQ(left_behind(folder.path()), std::vector<std::string>{});
      }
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
    for (const char* cause : {"stopped", "closed"}) {
      SCOPED_TRACE(fmt::format("{} stalled, {}, {}", c.stalled, c.no_links ? "no links" : "links", cause));
      test::TempFolder folder;
      std::vector<std::string> args{cause, "0", "stall", c.stalled};
      if (c.no_links) args.emplace_back("no-links");
      const WriterRun run = run_writer(folder.path(), args);
      ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << described(run.status);
      EXPECT_EQ(left_behind(folder.path()), std::vector<std::string>{});
      // The stall lasts 200 ms from the end's start: the process outlived it, and not by far.
      EXPECT_GE(run.took, std::chrono::milliseconds(200));
    }
}

}  // namespace
}  // namespace lq::app

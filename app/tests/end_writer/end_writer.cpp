// A writer process for the tests of the program's end: six writers put photos into a folder
// over and over, as a batch and Save As do, until the program's end comes at a moment of the
// caller's choosing; the end then runs as the window runs it and the process leaves as the window's
// process leaves. The test counts what is left in the folder.
//
//   lq-end-writer FOLDER closed|stopped DELAY_US [no-links] [stall PART]
//
// no-links: the folder has neither the no-replace rename nor hard links (a placeholder takes each
// new name). stall PART: the creates of names holding PART stall once the file is made, until
// 200 ms after the end began (a share that answers late); the end begins once one has stalled.
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include "files/fs_faults.h"
#include "lq/app/core/runtime.h"
#include "lq/app/start/app_start.h"
#include "lq/app/start/program_end.h"
#include "lq/core/files/write.h"

namespace {

using namespace lq;
constexpr int kWriters = 6;
// Large enough that the end often comes while one is being written.
const std::string kPixels(256 * 1024, 'p');

// One command's work: photos written one after another until a write fails (the end has come).
void write_photos(const std::string& folder, int writer) {
  for (int k = 0;; ++k) {
    const std::string photo = fmt::format("{}/w{}-{}.jpg", folder, writer, k);
    core::WritePlacement placement;
    // Half the writers take new names as a batch does, half write over a name as Save As does.
    if (writer % 2 == 0)
      placement.place = [&](const std::string& temporary) -> std::expected<void, std::string> {
        auto taken = core::take_free_name(temporary, photo);
        if (!taken) return std::unexpected(taken.error().message());
        if (!*taken) return std::unexpected(std::string("taken"));
        return {};
      };
    if (!core::write_bytes_safely(photo, kPixels, placement)) return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fputs("usage: lq-end-writer FOLDER closed|stopped DELAY_US [no-links] [stall PART]\n", stderr);
    return 64;
  }
  const std::string folder = argv[1];
  const auto cause = std::string_view(argv[2]) == "stopped" ? app::EndCause::Stopped : app::EndCause::Closed;
  const auto delay = std::chrono::microseconds(std::atol(argv[3]));
  bool no_links = false;
  const char* stall = nullptr;
  for (int i = 4; i < argc; ++i) {
    if (std::string_view(argv[i]) == "no-links") no_links = true;
    if (std::string_view(argv[i]) == "stall" && i + 1 < argc) stall = argv[++i];
  }
  core::test::FileSystemFaults faults(
      {.rename_noreplace = no_links ? EINVAL : 0, .link = no_links ? EPERM : 0, .fsync = 0});
  if (stall) faults.stall(core::test::FileChange::Kind::Create, stall, true);

  auto state = app::new_app_state();
  // The last writer is a thread of its own, as the start's background writers are, not a command.
  for (int w = 0; w + 1 < kWriters; ++w)
    app::task_runtime().spawn_blocking([&folder, w](std::uint64_t) { write_photos(folder, w); }, nullptr);
  std::thread([&folder] { write_photos(folder, kWriters - 1); }).detach();
  if (stall && !faults.stalled(1, std::chrono::seconds(20))) return 70;
  std::this_thread::sleep_for(delay);

  app::ProgramEnd end(state, cause);
  // The share answers 200 ms after the end began, whatever the end does meanwhile.
  if (stall)
    std::thread([&faults] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      faults.release_stalled();
    }).detach();
  end.wait();
  const bool at_once = end.leave_at_once();
  std::fflush(nullptr);
  if (at_once) app::exit_now(0);
  return 0;
}

// The GPU setting file, the one engine start of a run and the GPU status record.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>
#include <thread>

#include "files/fs_faults.h"
#include "files/lock_deadline.h"
#include "lq/app/gpu/gpu_access.h"
#include "lq/app/core/startup.h"
#include "lq/app/core/state.h"
#include "lq/app/gpu/gpu_state.h"
#include "lq/app/start/app_start.h"
#include "lq/testing/expected.h"
#include "recording.h"
#include "wait_until.h"

namespace lq::app {
namespace {
namespace fs = std::filesystem;

// Drives the GPU state through loading, saving and engine starts, and reads the outcome from the
// status record, the settings file, the log and a count of starts. A starter put into the state
// hands out a made-up card or an error, so no graphics card is needed. `load_settings` gives the
// state its file path and, in mode "auto", starts the engine on a warm-up thread; tests that look
// at the outcome of that start first wait for it with `settled_status`. Tests that must avoid the
// warm-up have "off" in the file or set the path themselves.
struct Folder {
  fs::path path;
  explicit Folder(const std::string& name)
      : path(fs::temp_directory_path() / fmt::format("lq-gpu-{}-{}", name, ::getpid())) {
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~Folder() { fs::remove_all(path); }
  void write(const std::string& text) const { std::ofstream(path / "settings.json", std::ios::binary) << text; }
  std::string read() const {
    std::ifstream in(path / "settings.json", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
};

// A state whose engine start is counted and gives `card` (or fails with `why` when null).
std::shared_ptr<GpuState> counted_state(std::atomic<int>& starts, std::shared_ptr<RunningGpu> card,
                                        std::string why = "No graphics card with compute support was found") {
  auto gpu = std::make_shared<GpuState>();
  // The counter is held by reference and must outlive any start, also one on the warm-up thread;
  // the card and the error text are copied into the closure.
  gpu->starter = [&starts, card, why]() -> std::expected<std::shared_ptr<RunningGpu>, std::string> {
    // Counted before the outcome is known, so failed starts count too.
    ++starts;
    if (!card) return std::unexpected(why);
    return card;
  };
  return gpu;
}

// An engine that answers nothing to any request. The tests need it for its address, which tells
// whether the state hands out the expected card.
class NoWork : public lq::core::GpuEngine {
 public:
  std::string name() const override { return "no work"; }
  std::optional<lq::core::Floats> blur(std::span<const float>, std::size_t, std::size_t, double) override {
    return std::nullopt;
  }
  std::optional<lq::core::RgbaImage> basic(const lq::core::RgbaImage&, const lq::core::ParamMap&,
                                           const lq::core::PictureGeometry&) override {
    return std::nullopt;
  }
};

std::shared_ptr<RunningGpu> fake_card() {
  // A new card and engine per call, so two calls can be told apart by their engine pointers.
  auto card = std::make_shared<RunningGpu>();
  card->engine = std::make_shared<NoWork>();
  card->name = "Card";
  card->kind = "dedicated";
  card->backend = "Vulkan";
  return card;
}

// The status once the warm-up start, if any, has finished.
GpuStatus settled_status(GpuState& gpu) {
  // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to give
  // one. After a timeout the status is still returned.
  EXPECT_TRUE(test::wait_until([&] { return !gpu_warm_up_running(gpu); }));
  return gpu_status_snapshot(gpu);
}

// Leaves the lock broken: the exception unwinds through the scope that holds it, and the state
// treats the fields as unusable from then on. Thrown after the lock's scope, it would change
// nothing.
void poison(GpuState& gpu) {
  try {
    auto lock = gpu.fields.lock();
    throw std::runtime_error("fails while holding the lock");
  } catch (const std::runtime_error&) {
  }
}

// Just one well-formed object whose single "gpu" key is the lower-case string "off" turns the card
// off; other keys beside it do no harm. A doubled key, text after the object, another type or
// another spelling gives "auto", and so does a missing file.
TEST(GpuSettings, FileContentsGiveTheMode) {
  struct Case {
    const char* text;  // null: no file
    GpuMode mode;
  } cases[] = {
      {nullptr, GpuMode::Auto},
      {"", GpuMode::Auto},
      {"{\"gpu\":\"off\"}", GpuMode::Off},
      {" \r\n\t{ \"gpu\" : \"off\" }\n ", GpuMode::Off},
      {"{\"gpu\":\"off\",\"other\":{\"a\":[1,null]}}", GpuMode::Off},
      {"{\"gpu\":\"auto\"}", GpuMode::Auto},
      {"{\"gpu\":\"OFF\"}", GpuMode::Auto},
      {"{\"gpu\":\"Off\"}", GpuMode::Auto},
      {"{\"gpu\":null}", GpuMode::Auto},
      {"{\"gpu\":false}", GpuMode::Auto},
      {"{\"gpu\":0}", GpuMode::Auto},
      {"{\"gpu\":\"off\",\"gpu\":\"off\"}", GpuMode::Auto},
      {"{\"gpu\":\"off\"} x", GpuMode::Auto},
      {"{\"gpu\":\"off\"}{}", GpuMode::Auto},
      {"{}", GpuMode::Auto},
      {"{\"other\":\"off\"}", GpuMode::Auto},
      {"\"off\"", GpuMode::Auto},
      {"null", GpuMode::Auto},
      {"[\"off\"]", GpuMode::Auto},
      {"not json", GpuMode::Auto},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(no file)");
    Folder folder("read");
    if (c.text) folder.write(c.text);
    std::atomic<int> starts{0};
    // The null card makes the start fail, which does not matter here: the mode and the number of
    // starts are what is compared.
    auto gpu = counted_state(starts, nullptr);
    load_settings(gpu, folder.path);
    // Waiting comes before the count is read, since the warm-up thread may not have reached the
    // starter yet.
    const auto status = settled_status(*gpu);
    EXPECT_EQ(status.mode, c.mode);
    // "auto" starts the engine on the warm-up thread; "off" starts nothing.
    EXPECT_EQ(starts.load(), c.mode == GpuMode::Auto ? 1 : 0);
    EXPECT_EQ(gpu->settings_path.get(), folder.path / "settings.json");
    // Reading never repairs or writes the file.
    if (c.text) EXPECT_EQ(folder.read(), c.text);
    else EXPECT_FALSE(fs::exists(folder.path / "settings.json"));
  }
}

// The path exists but cannot be read as a file, and that counts like a missing setting.
TEST(GpuSettings, AFolderNamedLikeTheFileReadsAsAuto) {
  Folder folder("dir");
  fs::create_directories(folder.path / "settings.json");
  std::atomic<int> starts{0};
  auto gpu = counted_state(starts, nullptr);
  load_settings(gpu, folder.path);
  EXPECT_EQ(settled_status(*gpu).mode, GpuMode::Auto);
}

TEST(GpuSettings, SavingWritesExactlyTheWrittenForm) {
  EXPECT_EQ(settings_file_text(Settings{GpuMode::Off}), "{\n  \"gpu\": \"off\"\n}");
  // There is no line end after the closing brace: 2 bytes for the first line, 14 for the indented
  // "gpu" entry and 2 for the last line break and brace make 18. "auto" is one letter longer.
  EXPECT_EQ(settings_file_text(Settings{GpuMode::Off}).size(), 18u);
  EXPECT_EQ(settings_file_text(Settings{GpuMode::Auto}), "{\n  \"gpu\": \"auto\"\n}");
  EXPECT_EQ(settings_file_text(Settings{GpuMode::Auto}).size(), 19u);

  Folder folder("save");
  // The "theme" key is gone after the save, because the file is written anew as a whole and not
  // edited.
  folder.write("{\"gpu\":\"off\",\"theme\":\"dark\"}");
  std::atomic<int> starts{0};
  auto gpu = counted_state(starts, fake_card());
  load_settings(gpu, folder.path);
  ASSERT_TRUE(save_gpu_setting(*gpu, GpuMode::Off));
  EXPECT_EQ(folder.read(), "{\n  \"gpu\": \"off\"\n}");
  ASSERT_TRUE(save_gpu_setting(*gpu, GpuMode::Auto));
  EXPECT_EQ(folder.read(), "{\n  \"gpu\": \"auto\"\n}");
  // Nothing but the file is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path), fs::directory_iterator()), 1);
}

TEST(GpuSettings, TheFolderIsCreatedOnTheFirstSave) {
  Folder folder("create");
  // Two levels are missing, so the save has to create the parent folder as well.
  const fs::path data = folder.path / "a" / "b";
  std::atomic<int> starts{0};
  auto gpu = counted_state(starts, nullptr);
  load_settings(gpu, data);
  settled_status(*gpu);
  // Loading and the warm-up start leave the disk alone; the folder appears with the save.
  EXPECT_FALSE(fs::exists(data));
  ASSERT_TRUE(save_gpu_setting(*gpu, GpuMode::Off));
  EXPECT_EQ(fs::file_size(data / "settings.json"), 18u);
}

TEST(GpuSettings, AFailedSaveKeepsTheModeAndStartsNothing) {
  Folder folder("fail");
  // A plain file stands where the settings folder would have to be, so the folder cannot be
  // created and the save fails.
  std::ofstream(folder.path / "blocker") << "a file where the folder should be";
  std::atomic<int> starts{0};
  auto gpu = counted_state(starts, fake_card());
  // The path is set directly: `load_settings` would find no setting there, take "auto" and start
  // the engine, which would spoil the count.
  gpu->settings_path.set_if_unset(folder.path / "blocker" / "settings.json");
  {
    // The block gives the lock back before the save and the snapshot work with the same state.
    auto lock = gpu->fields.lock();
    lock->mode = GpuMode::Off;
  }
  const auto saved = save_gpu_setting(*gpu, GpuMode::Auto);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("Could not save the setting: ")) << saved.error();
  EXPECT_EQ(starts.load(), 0);
  const auto status = gpu_status_snapshot(*gpu);
  // The mode was Off before the call, so the failed write does not take the requested mode back;
  // it is just missing from the file.
  EXPECT_EQ(status.mode, GpuMode::Auto);
  // "starting" stands for "auto" with no start result yet, even though nothing has been started
  // here.
  EXPECT_EQ(status.engine, "starting");
}

TEST(GpuSettings, ALockRemovedByAnotherComputerIsOpenedAnewAndAFailureNamesTheFile) {
  Folder folder("shared");
  std::atomic<int> starts{0};
  auto gpu = counted_state(starts, fake_card());
  load_settings(gpu, folder.path);
  const fs::path file = folder.path / "settings.json";
  core::test::FileSystemFaults faults({});
  // The first open of the ".writing" file beside the settings fails with ENOENT, as if it had
  // vanished in between. The save tries again and succeeds.
  faults.fail_open(file.string() + ".writing", ENOENT, 1);
  const auto saved = save_gpu_setting(*gpu, GpuMode::Off);
  EXPECT_TRUE(saved) << saved.error();
  EXPECT_EQ(folder.read(), "{\n  \"gpu\": \"off\"\n}");
  // Still missing when the lock's deadline has passed.
  core::test::LockDeadline deadline(std::chrono::milliseconds(100));
  // The count is far above the number of tries expected within the 100 ms deadline, so the
  // deadline ends the save and not a successful open.
  faults.fail_open(file.string() + ".writing", ENOENT, 1 << 20);
  // The message names the settings file and not the ".writing" file whose opening failed.
  EXPECT_EQ(error_of(save_gpu_setting(*gpu, GpuMode::Off)),
            "Could not save the setting: Could not write " + file.string() + ": No such file or directory");
}

TEST(GpuState, OneStartPerRunAndTheKeptEngineServesAgain) {
  Folder folder("once");
  folder.write("{\"gpu\":\"off\"}");
  std::atomic<int> starts{0};
  auto card = fake_card();
  auto gpu = counted_state(starts, card);
  load_settings(gpu, folder.path);
  // With "off" in the file there is no warm-up, so the status can be read at once.
  EXPECT_EQ(gpu_status_snapshot(*gpu).engine, "cpu");
  EXPECT_FALSE(gpu_allowed(gpu.get()));

  // Begins before the first start, so the captured text covers all three mode changes.
  testing::internal::CaptureStderr();
  ASSERT_TRUE(save_gpu_setting(*gpu, GpuMode::Auto));
  // The save returns after the engine start has ended, so the status already says "gpu" without
  // any waiting.
  EXPECT_EQ(write_gpu_status(gpu_status_snapshot(*gpu)),
            R"({"mode":"auto","engine":"gpu","name":"Card","kind":"dedicated","backend":"Vulkan","note":null,)"
            R"("previewMs":null,"previewWidth":null,"previewOnGpu":false})");
  ASSERT_TRUE(save_gpu_setting(*gpu, GpuMode::Off));
  // Off keeps the engine but hands it out no more; the card's texts stay in the status.
  EXPECT_EQ(current_gpu_engine(gpu.get()), nullptr);
  EXPECT_EQ(write_gpu_status(gpu_status_snapshot(*gpu)),
            R"({"mode":"off","engine":"cpu","name":"Card","kind":"dedicated","backend":"Vulkan","note":null,)"
            R"("previewMs":null,"previewWidth":null,"previewOnGpu":false})");
  ASSERT_TRUE(save_gpu_setting(*gpu, GpuMode::Auto));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(starts.load(), 1);
  EXPECT_TRUE(log.starts_with("[gpu] using Card (dedicated, Vulkan) — ready in ")) << log;
  // A single line in the log means that the second change to "auto" took the kept engine without a
  // new start or message.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_EQ(gpu_status_snapshot(*gpu).engine, "gpu");
  EXPECT_TRUE(gpu_allowed(gpu.get()));
  ASSERT_NE(card->engine, nullptr);
  EXPECT_EQ(current_gpu_engine(gpu.get()), card->engine);

  // A lost card is not handed out again and the status asks for a restart.
  card->lost->store(true);
  EXPECT_EQ(current_gpu_engine(gpu.get()), nullptr);
  EXPECT_TRUE(gpu_engine_lost(gpu.get()));
  const auto lost = gpu_status_snapshot(*gpu);
  EXPECT_EQ(lost.engine, "cpu");
  EXPECT_EQ(lost.note, std::string(kGpuLostNote));
  // The card's name stays in the status after the loss, so the note can be read together with it.
  EXPECT_EQ(lost.name, "Card");
}

TEST(GpuState, AFailedStartIsTheNoteAndIsNotRetried) {
  std::atomic<int> starts{0};
  auto gpu = counted_state(starts, nullptr, "GPU turned off (LQ_GPU=off)");
  testing::internal::CaptureStderr();
  // Called directly, without a settings file or warm-up, so both calls run on this thread one
  // after the other.
  ensure_gpu_engine(*gpu);
  ensure_gpu_engine(*gpu);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[gpu] none: GPU turned off (LQ_GPU=off)\n");
  // A failure settles the matter as a success does: the second call neither starts nor logs
  // anything.
  EXPECT_EQ(starts.load(), 1);
  // The second piece uses the delimiter x because the note ends in a bracket followed by a quote,
  // which would close a plain raw string too early.
  EXPECT_EQ(write_gpu_status(gpu_status_snapshot(*gpu)),
            R"({"mode":"auto","engine":"cpu","name":null,"kind":null,"backend":null,)"
            R"x("note":"GPU turned off (LQ_GPU=off)","previewMs":null,"previewWidth":null,"previewOnGpu":false})x");
}

TEST(GpuState, OverlappingStartsKeepTheFirstResult) {
  std::atomic<int> starts{0};
  auto first = fake_card();
  auto gpu = std::make_shared<GpuState>();
  std::atomic<bool> release{false};
  gpu->starter = [&]() -> std::expected<std::shared_ptr<RunningGpu>, std::string> {
    // The first caller is the slow thread, as this thread waits until the count has left zero. It
    // stays inside the starter until `release` is set, while the second caller gets `first` at
    // once.
    if (++starts == 1) {
      while (!release.load()) std::this_thread::yield();
      return fake_card();  // finishes second: dropped
    }
    return first;
  };
  testing::internal::CaptureStderr();
  std::thread slow([&] { ensure_gpu_engine(*gpu); });
  while (starts.load() == 0) std::this_thread::yield();
  // Has to return while the other start is still hanging. If the state held a lock during a start,
  // this call would block and `release` would never be set.
  ensure_gpu_engine(*gpu);
  release = true;
  slow.join();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(starts.load(), 2);
  // The late result is dropped without a log line, so the log speaks of one card.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  // The slow thread built a card of its own, so equal engine pointers prove that the earlier
  // result was kept.
  EXPECT_EQ(current_gpu_engine(gpu.get()), first->engine);
}

TEST(GpuState, TheProgramsEndNeverWaitsForTheWarmUpStart) {
  Folder folder("warm");
  // The future is shared because a plain future can only be moved, which would make the closure
  // that holds it impossible to copy.
  std::promise<void> release;
  std::atomic<bool> started_ended{false};
  auto state = new_app_state();
  // The start hangs until released (or, should the exit wait for it, until the limit of a
  // loaded machine has passed, so that the test fails instead of hanging).
  state->gpu->starter =
      [&, released = release.get_future().share()]() -> std::expected<std::shared_ptr<RunningGpu>, std::string> {
    released.wait_for(test::kLoadedMachineLimit);
    // Set after the wait, so it is still false as long as the start hangs.
    started_ended = true;
    return std::unexpected(std::string("No graphics card with compute support was found"));
  };
  testing::internal::CaptureStderr();
  load_settings(state->gpu, folder.path);
  // The folder has no settings file, so the mode is "auto" and the warm-up is running.
  EXPECT_TRUE(gpu_warm_up_running(*state->gpu));
  // A start that hangs does not hold up the exit, which then skips the ordinary teardown: the
  // exit answers while the start has not ended.
  EXPECT_TRUE(exit_at_once(*state));
  EXPECT_FALSE(started_ended.load());
  // The starter uses local variables of this test by reference, so it is released and waited for
  // before they go.
  release.set_value();
  EXPECT_TRUE(test::wait_until([&] { return !gpu_warm_up_running(*state->gpu); }));
  (void)testing::internal::GetCapturedStderr();
  // Once the start is over, or without a warm-up ("off"), the exit takes the ordinary way.
  EXPECT_FALSE(exit_at_once(*state));
  // Without a warm-up ("off") nothing was started, and the engine is the processor.
  folder.write("{\"gpu\":\"off\"}");
  std::atomic<int> starts{0};
  auto off_gpu = counted_state(starts, fake_card());
  load_settings(off_gpu, folder.path);
  EXPECT_FALSE(gpu_warm_up_running(*off_gpu));
  EXPECT_EQ(starts.load(), 0);
  EXPECT_EQ(gpu_status_snapshot(*off_gpu).engine, "cpu");
  auto off = new_app_state();
  // Replaces the state's own GPU part with the one that was loaded as "off".
  off->gpu = off_gpu;
  EXPECT_FALSE(exit_at_once(*off));
}

TEST(GpuState, ABrokenLockMeansProcessorOnly) {
  Folder folder("poison");
  std::atomic<int> starts{0};
  auto gpu = counted_state(starts, fake_card());
  gpu->settings_path.set_if_unset(folder.path / "settings.json");
  // Done before any start, so the answers below come from the broken lock and not from a failed
  // card.
  poison(*gpu);
  EXPECT_FALSE(gpu_allowed(gpu.get()));
  EXPECT_EQ(current_gpu_engine(gpu.get()), nullptr);
  // The status is a full record with mode "off", although the mode was "auto" by default; the note
  // carries the reason.
  EXPECT_EQ(write_gpu_status(gpu_status_snapshot(*gpu)),
            R"({"mode":"off","engine":"cpu","name":null,"kind":null,"backend":null,"note":"Internal state error",)"
            R"("previewMs":null,"previewWidth":null,"previewOnGpu":false})");
  // The save still writes the file but starts nothing.
  ASSERT_TRUE(save_gpu_setting(*gpu, GpuMode::Auto));
  // The path is kept outside the locked fields, so the file can still be written.
  EXPECT_EQ(folder.read(), "{\n  \"gpu\": \"auto\"\n}");
  EXPECT_EQ(starts.load(), 0);

  auto state = new_app_state();
  state->gpu = gpu;
  // Unlike the snapshot, the command answers with the bare error text and no record.
  EXPECT_EQ(test::call(*state, "gpu_status").text, "Internal state error");
}

TEST(GpuState, PreviewFigures) {
  GpuState gpu;
  EXPECT_EQ(gpu_status_snapshot(gpu).preview_ms, std::nullopt);
  store_preview_figures(&gpu, 0, 1600, true);  // a duration of 0 still counts as recorded
  auto s = gpu_status_snapshot(gpu);
  // 0 is stored as 1, so a very fast preview can be told from no preview, which gives null.
  EXPECT_EQ(s.preview_ms, 1u);
  EXPECT_EQ(s.preview_width, 1600u);
  EXPECT_TRUE(s.preview_on_gpu);
  // The new figures replace all three old ones, also turning `preview_on_gpu` back to false.
  store_preview_figures(&gpu, 42, 2000, false);
  EXPECT_EQ(write_gpu_status(gpu_status_snapshot(gpu)),
            R"({"mode":"auto","engine":"starting","name":null,"kind":null,"backend":null,"note":null,)"
            R"("previewMs":42,"previewWidth":2000,"previewOnGpu":false})");
}

TEST(GpuSetMode, AnswersTheStatusAfterTheChange) {
  Folder folder("command");
  auto state = new_app_state();
  std::atomic<int> starts{0};
  // Put in before `load_settings`, because the warm-up uses the starter it finds at that moment.
  state->gpu = counted_state(starts, fake_card());
  load_settings(state->gpu, folder.path);
  // The warm-up has to be over first: the card's name in the next answer comes from its start.
  settled_status(*state->gpu);
  auto off = test::call(*state, "gpu_set_mode", R"({"mode":"off"})");
  EXPECT_EQ(off.text, R"({"mode":"off","engine":"cpu","name":"Card","kind":"dedicated","backend":"Vulkan","note":null,)"
                      R"("previewMs":null,"previewWidth":null,"previewOnGpu":false})");
  EXPECT_EQ(folder.read(), "{\n  \"gpu\": \"off\"\n}");
  // A refused argument changes neither the mode nor the file.
  auto refused = test::call(*state, "gpu_set_mode", R"({"mode":"AUTO"})");
  EXPECT_EQ(refused.kind, test::Reply::Error);
  // The mode names are case-sensitive here as in the file: "AUTO" is refused and not read as
  // "auto".
  EXPECT_EQ(gpu_status_snapshot(*state->gpu).mode, GpuMode::Off);
  EXPECT_EQ(folder.read(), "{\n  \"gpu\": \"off\"\n}");
  auto on = test::call(*state, "gpu_set_mode", R"({"mode":"auto"})");
  EXPECT_TRUE(on.text.starts_with(R"({"mode":"auto","engine":"gpu",)")) << on.text;
  // The one start is the warm-up's; turning the card off and on again adds none.
  EXPECT_EQ(starts.load(), 1);
}

}  // namespace
}  // namespace lq::app

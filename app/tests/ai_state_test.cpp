// The AI service's state: the candidate folders, loading the engine once from the first folder
// with the AI files, whether a restore model is installed, and the command-line modes' checks on
// the real runtime with the tiny test models.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <stdexcept>
#include <thread>

#include "ai_folder.h"
#include "env_guard.h"
#include "lq/app/ai/ai_checks.h"
#include "lq/app/ai/ai_state.h"
#include "lq/app/start/modes.h"
#include "lq/app/platform/install_kind.h"
#include "lq/testing/expected.h"
#include "lq/testing/watchdog.h"
#include "temp_folder.h"

namespace lq::app {
namespace {

namespace fs = std::filesystem;
using test::make_ai_folder;
using test::TempFolder;

// Copies the list out while the lock is held, so the caller keeps nothing locked. A list that was
// never set reads as empty here.
std::vector<fs::path> candidates_of(AiState& ai) {
  auto lock = ai.candidates.lock();
  return lock->value_or(std::vector<fs::path>{});
}

TEST(AiState, CandidatesAreTheVariableThenTheResourceFolderThenBesideTheProgramAndAreSetOnce) {
  const fs::path beside = *program_folder() / "models";
  test::EnvGuard env;
  env.set(kAiDirVariable, "");  // set, even empty, counts
  AiState ai;
  // The resource folder gets "models" appended, while the variable's value is taken as it stands.
  find_models_folder(ai, fs::path("/res"));
  EXPECT_EQ(candidates_of(ai), (std::vector<fs::path>{"", "/res/models", beside}));
  // Both sources now differ from the first call, so an unchanged list shows that the second call
  // neither replaces nor appends.
  env.set(kAiDirVariable, "/elsewhere");
  find_models_folder(ai, std::nullopt);  // a second list is discarded
  EXPECT_EQ(candidates_of(ai), (std::vector<fs::path>{"", "/res/models", beside}));

  // With no value the variable adds no candidate, unlike the empty string above, which added an
  // empty path.
  env.set(kAiDirVariable, std::nullopt);
  AiState bare;
  find_models_folder(bare, std::nullopt);
  EXPECT_EQ(candidates_of(bare), (std::vector<fs::path>{beside}));

  // A folder named twice (the resource folder is the program's own, the variable names it
  // again) is a candidate once, in its first place.
  AiState same;
  find_models_folder(same, *program_folder());
  EXPECT_EQ(candidates_of(same), (std::vector<fs::path>{beside}));
  // Joining an empty name adds a trailing separator, so this path differs from `beside` as text
  // though it names the same folder. The first spelling is kept and the program's own folder is
  // not added again at the end.
  env.set(kAiDirVariable, (beside / "").string());
  AiState again;
  find_models_folder(again, fs::path("/res"));
  EXPECT_EQ(candidates_of(again), (std::vector<fs::path>{beside / "", "/res/models"}));
  env.set(kAiDirVariable, std::nullopt);
  // This needs a test program with no AI files in a models folder beside it; otherwise the start
  // would succeed.
  EXPECT_EQ(error_of(start_ai_engine(&same, false)),
            "AI masks need the AI files (models folder) — not found in: " + beside.string());
}

TEST(AiState, TheFirstFolderWithTheAiFilesWinsAndEveryCandidateIsNamedWhenNoneHasThem) {
  TempFolder dir;
  // This folder exists but holds no AI files, so being there is not enough to be chosen.
  fs::create_directories(dir / "empty");
  make_ai_folder(dir / "res" / "models");
  test::EnvGuard env;
  env.set(kAiDirVariable, (dir / "empty").string());
  AiState ai;
  find_models_folder(ai, dir / "res");
  // Listing the candidates loads nothing; the engine only comes with the start below.
  EXPECT_FALSE(ai_engine_loaded(&ai));
  auto engine = start_ai_engine(&ai, false);
  ASSERT_TRUE(engine) << engine.error();
  EXPECT_EQ((*engine)->device, "CPU");
  EXPECT_EQ(ai_models_folder(&ai), dir / "res" / "models");
  EXPECT_TRUE(ai_engine_loaded(&ai));

  // The variable is still set, so this state gets three candidates: the empty folder, one that
  // does not exist and the program's own. The error lists them in search order, parted by "; ".
  AiState none;
  find_models_folder(none, dir / "nowhere");
  const auto missing = start_ai_engine(&none, false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), fmt::format("AI masks need the AI files (models folder) — not found in: {}; {}; {}",
                                         (dir / "empty").string(), (dir / "nowhere" / "models").string(),
                                         (*program_folder() / "models").string()));
  EXPECT_FALSE(ai_engine_loaded(&none));
  // Without a call to find_models_folder there is no list, and the message ends right after "in:
  // ". A null state is a different error.
  AiState unset;
  EXPECT_EQ(error_of(start_ai_engine(&unset, false)), "AI masks need the AI files (models folder) — not found in: ");
  EXPECT_EQ(error_of(start_ai_engine(nullptr, false)), "AI state error");
}

// A model pack that is a pipe no one writes to, a folder or an endless device: the start answers
// at once, naming the pack's trouble beside its folder, and so does the question of a model.
TEST(AiState, AModelPackThatIsNoFileToReadIsNamedAtOnce) {
  TempFolder dir;
  const std::vector<fs::path> folders{dir / "pipe", dir / "folder", dir / "device"};
  for (const auto& folder : folders) {
    fs::create_directory(folder);
    // An empty file stands in for the runtime library, so the model pack is the trouble that the
    // error reports.
    test::write_text(folder / "libonnxruntime.so.1", "");
  }
  // Opening a pipe for reading normally blocks until someone opens it for writing, which nobody
  // does here.
  ASSERT_EQ(::mkfifo((folders[0] / "lumaquill.pak").c_str(), 0600), 0);
  fs::create_directory(folders[1] / "lumaquill.pak");
  // The link leads to a device whose zeros never end, so reading it to its end would never finish.
  // The error describes the link's target, not the link.
  fs::create_symlink("/dev/zero", folders[2] / "lumaquill.pak");
  AiState ai;
  *ai.candidates.lock() = folders;
  // The time limit is there because the failure to catch is a call that never returns.
  const auto started = lq::answered_within(std::chrono::seconds(10), "start_ai_engine",
                                           [&] { return start_ai_engine(&ai, false); });
  EXPECT_EQ(error_of(started),
            fmt::format("AI masks need the AI files (models folder) — not found in: {} (model pack: Not a regular "
                        "file); {} (model pack: Is a directory); {} (model pack: Not a regular file)",
                        folders[0].string(), folders[1].string(), folders[2].string()));
  EXPECT_FALSE(lq::answered_within(std::chrono::seconds(10), "restore_model_available",
                                   [&] { return restore_model_available(&ai, RestoreKind::denoise); }));
}

TEST(AiState, ConcurrentStartsLoadOnceAndLaterChoicesOfTheCardAreIgnored) {
  TempFolder dir;
  make_ai_folder(dir.path());
  AiState ai;
  *ai.candidates.lock() = std::vector<fs::path>{dir.path()};
  // Each thread writes only its own element, so the vector needs no lock. A failed start leaves
  // its element null.
  std::vector<std::shared_ptr<lq::ai::AiEngine>> got(4);
  testing::internal::CaptureStderr();
  {
    // The threads join when this vector goes out of scope, so `got` and the log are read only
    // after all four have finished.
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < got.size(); ++i)
      threads.emplace_back([&, i] {
        auto e = start_ai_engine(&ai, false);
        if (e) got[i] = *e;
      });
  }
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(got[0]);
  // Equal pointers mean that all four starts were handed the same engine object.
  for (const auto& e : got) EXPECT_EQ(e, got[0]);
  const std::string ready = fmt::format("[ai] engine ready on CPU in ");
  ASSERT_NE(log.find(ready), std::string::npos) << log;
  // The second search begins one character past the first hit, so finding nothing proves that the
  // line was logged once.
  EXPECT_EQ(log.find(ready, log.find(ready) + 1), std::string::npos) << log;
  EXPECT_TRUE(log.find(fmt::format(" ms ({})\n", (dir / "depth_anything_v2_vits.onnx").string())) != std::string::npos)
      << log;
  EXPECT_EQ(log.find("DirectML"), std::string::npos) << log;  // loaded for the processor
  // The flag differs from the first starts, yet the engine already loaded is handed back.
  auto later = start_ai_engine(&ai, true);
  ASSERT_TRUE(later);
  EXPECT_EQ(*later, got[0]);
}

TEST(AiState, ADamagedModelFailsTheStartAndTheNextStartTriesAgain) {
  TempFolder dir;
  // No models are put in by the helper; the depth file is written by hand below so that the folder
  // is accepted and the loading itself fails.
  make_ai_folder(dir.path(), {});
  test::write_text(dir / "depth_anything_v2_vits.onnx", "not a model");
  AiState ai;
  *ai.candidates.lock() = std::vector<fs::path>{dir.path()};
  const auto failed = start_ai_engine(&ai, false);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("depth"), std::string::npos) << failed.error();
  // A failed start keeps neither an engine nor a folder. If it kept the failure, repairing the
  // file would not help this state.
  EXPECT_FALSE(ai_engine_loaded(&ai));
  EXPECT_FALSE(ai_models_folder(&ai));

  // The bad file has to go first, since a link cannot be created over an existing name. The same
  // state is used again, so success means a real second try.
  fs::remove(dir / "depth_anything_v2_vits.onnx");
  fs::create_symlink(fs::path(LQ_AI_TEST_MODELS) / "depth_mean3.onnx", dir / "depth_anything_v2_vits.onnx");
  EXPECT_TRUE(start_ai_engine(&ai, false));
  EXPECT_EQ(ai_models_folder(&ai), dir.path());
}

TEST(AiState, RestoreModelsAreAnsweredFromTheFirstFolderWithTheAiFilesOrTheLoadedEngine) {
  TempFolder dir;
  make_ai_folder(dir / "first");
  make_ai_folder(dir / "second",
                 {{"depth_anything_v2_vits.onnx", "depth_mean3.onnx"}, {"ai_denoise.onnx", "restore_identity.onnx"}});
  // "nothing" does not exist and is passed over; "first" has the AI files but no denoise model, so
  // the search ends there with a no. Going on to "second" would promise a model from a folder that
  // the engine would not be loaded from.
  AiState ai;
  *ai.candidates.lock() = std::vector<fs::path>{dir / "nothing", dir / "first", dir / "second"};
  EXPECT_FALSE(restore_model_available(&ai, RestoreKind::denoise));  // "second" is never asked
  EXPECT_FALSE(ai_engine_loaded(&ai));                               // nor is the engine loaded

  AiState later;
  *later.candidates.lock() = std::vector<fs::path>{dir / "second"};
  EXPECT_TRUE(restore_model_available(&later, RestoreKind::denoise));
  EXPECT_FALSE(restore_model_available(&later, RestoreKind::sharpen));
  ASSERT_TRUE(start_ai_engine(&later, false));
  fs::remove(dir / "second" / "ai_denoise.onnx");  // the loaded engine's files answer now
  // A look into the folder would now say no, so this yes can only come from the engine.
  EXPECT_TRUE(restore_model_available(&later, RestoreKind::denoise));
  EXPECT_FALSE(restore_model_available(nullptr, RestoreKind::denoise));
}

TEST(AiState, APoisonedEngineLockIsAStateErrorAndRestoreModelsAreAnsweredFromTheFolders) {
  TempFolder dir;
  make_ai_folder(dir.path(),
                 {{"depth_anything_v2_vits.onnx", "depth_mean3.onnx"}, {"ai_detail.onnx", "restore_identity.onnx"}});
  AiState ai;
  *ai.candidates.lock() = std::vector<fs::path>{dir.path()};
  // The exception destroys the guard while the stack unwinds, and that is what poisons the lock;
  // leaving the block normally would not. `held` must therefore still be alive at the throw.
  try {
    auto held = ai.engine.lock();
    throw std::runtime_error("unwinding");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(error_of(start_ai_engine(&ai, false)), "AI state error");
  EXPECT_FALSE(ai_engine_loaded(&ai));
  // The candidates have a lock of their own, which is not poisoned, so the folder can still be
  // searched. One model is there and one is not, which shows that the files are really looked at.
  EXPECT_TRUE(restore_model_available(&ai, RestoreKind::detail));
  EXPECT_FALSE(restore_model_available(&ai, RestoreKind::denoise));
}

TEST(AiChecks, TheModesRunOnTheRealRuntime) {
  TempFolder dir;
  make_ai_folder(dir.path(),
                 {{"depth_anything_v2_vits.onnx", "depth_mean3.onnx"}, {"ai_denoise.onnx", "restore_identity.onnx"}});
  const AiChecks checks = ai_runtime_checks();
  EXPECT_TRUE(checks.ai_files_found(dir.path()));
  EXPECT_FALSE(checks.ai_files_found(dir / "missing"));

  test::EnvGuard env;
  env.set("LQ_PROBE_ON_CPU", "1");
  const ModeResult probe = run_denoise_probe(DenoiseProbe{dir.path(), 0, 0}, checks);
  EXPECT_EQ(probe.code, 0) << probe.err;
  // The whole output is compared, so the order of the lines and the last line break are part of
  // what callers can rely on.
  EXPECT_EQ(probe.out, "LEVEL=3\nFP16=0\nMETA=1\n");
  // The second field picks the model: 0 found the denoise model above, while 1 asks for one this
  // folder lacks and gives exit code 4 with a reason in `err`.
  const ModeResult none = run_denoise_probe(DenoiseProbe{dir.path(), 1, 0}, checks);  // no sharpen model
  EXPECT_EQ(none.code, 4);
  EXPECT_FALSE(none.err.empty());

  const auto report = checks.self_check_models(dir.path(), dir.path());
  ASSERT_TRUE(report) << report.error();
  EXPECT_NE(report->find("depth_anything_v2_vits.onnx"), std::string::npos) << *report;
}

}  // namespace
}  // namespace lq::app

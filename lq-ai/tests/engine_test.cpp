// The engine on the real runtime with the tiny models: loading, sessions, devices and failures.
#include <gtest/gtest.h>

#include <algorithm>

#include "ai_test_support.h"
#include "lq/ai/engine.h"
#include "lq/ai/files.h"
#include "lq/ai/pack.h"
#include "lq/ai/runtime.h"
#include "lq/testing/expected.h"

namespace lq::ai {
namespace {

using namespace testing;

// Each test builds a temporary folder of tiny models, lets find_ai_files describe it and gives the
// result to create_ai_engine or open_session, then checks devices, outputs, log lines and error
// texts. The pairs here map the file name the engine looks for to the test model copied under it.
// A LogCapture has to exist before the engine is created, because it collects only lines written
// during its life.
const std::vector<std::pair<std::string, std::string>> kVision{
    {"depth_anything_v2_vits.onnx", "depth_mean3"},
    {"selfie_multiclass_256x256.onnx", "people_red"},
    {"face_landmarks.onnx", "face_landmarks"},
    {"face_detection_yunet_2023mar.onnx", "face_detect_one"},
};

TEST(AiEngineTest, StartsOnTheProcessorAndRunsASession) {
  TempDir dir;
  make_ai_folder(dir.path, kVision);
  LogCapture log;
  auto engine = create_ai_engine(*find_ai_files(dir.path), false);
  ASSERT_TRUE(engine) << engine.error();
  EXPECT_EQ((*engine)->device, "CPU");
  ASSERT_TRUE((*engine)->people && (*engine)->face && (*engine)->face_detect);
  // With the graphics card not requested, DirectML must not even be tried, so no line may mention
  // it.
  EXPECT_FALSE(log.has("DirectML"));
  EXPECT_FALSE(runtime_version().empty());
  auto depth = (*engine)->depth->lock();
  const std::vector<std::int64_t> shape{1, 3, 2, 2};
  // Three 2x2 channels, one after the other: {0, 3, 6, 9}, {3, 6, 9, 12}, {6, 9, 12, 15}. The
  // model averages across channels, so the first pixel is (0 + 3 + 6) / 3 = 3 and the result is
  // {3, 6, 9, 12} with the channel dimension gone.
  const std::vector<float> values{0, 3, 6, 9, 3, 6, 9, 12, 6, 9, 12, 15};
  auto out = depth->session->run(shape, values);
  ASSERT_TRUE(out);
  EXPECT_EQ((*out)[0].shape, (std::vector<std::int64_t>{1, 2, 2}));
  EXPECT_EQ(*(*out)[0].values, (std::vector<float>{3, 6, 9, 12}));
}

TEST(AiEngineTest, GraphicsCardRequestsFallBackAndTheDetectorStaysOnTheProcessor) {
  TempDir dir;
  make_ai_folder(dir.path, kVision);
  LogCapture log;
  auto engine = create_ai_engine(*find_ai_files(dir.path), true);
  ASSERT_TRUE(engine) << engine.error();
  EXPECT_EQ((*engine)->device, "CPU");
  // Four models are in the folder but only three ask for the card; the face detector is opened on
  // the processor from the start, so it has no fallback line.
  EXPECT_EQ(log.count("[ai] DirectML unavailable for "), 3u) << log.all();
  EXPECT_TRUE(log.has("DirectML unavailable for " + (dir / "depth_anything_v2_vits.onnx").string() +
                      ", using the CPU: DirectML is not supported in this build of ONNX Runtime"));
  EXPECT_FALSE(log.has("face_detection_yunet_2023mar.onnx, using"));
  // use_gpu keeps what was requested, although the device in use is the CPU.
  EXPECT_TRUE((*engine)->use_gpu);
  // This platform's runtime has no graphics-card route at all: the processor is its only provider.
  const auto providers = runtime_providers();
  EXPECT_NE(std::find(providers.begin(), providers.end(), "CPUExecutionProvider"), providers.end());
  EXPECT_FALSE(runtime_has_card_route());
}

TEST(AiEngineTest, BrokenModelsAndPacksGiveTheirTexts) {
  TempDir dir;
  // Only the depth model is intact. The engine starts with that alone; the people and face models
  // may fail, each leaving one log line and an empty member.
  make_ai_folder(dir.path, {{"depth_anything_v2_vits.onnx", "depth_mean3"}});
  auto identity = read_bytes(model("restore_identity"));
  // The first half of a real model: a plausible beginning with a truncated end, unlike the plain
  // noise written for the face model below.
  write_bytes(dir / "selfie_multiclass_256x256.onnx",
              std::vector<std::uint8_t>(identity.begin(), identity.begin() + identity.size() / 2));
  write_bytes(dir / "face_landmarks.onnx", std::vector<std::uint8_t>(5000, 0xEE));
  LogCapture log;
  auto engine = create_ai_engine(*find_ai_files(dir.path), false);
  ASSERT_TRUE(engine) << engine.error();
  EXPECT_FALSE((*engine)->people);
  EXPECT_FALSE((*engine)->face);
  EXPECT_EQ(log.count("[ai] people model unavailable: Could not load " +
                      (dir / "selfie_multiclass_256x256.onnx").string() + ": "),
            1u)
      << log.all();
  EXPECT_EQ(log.count("[ai] face model unavailable: Could not load "), 1u);

  // A damaged depth entry in the pack stops the engine; the next start in this process works.
  TempDir packed;
  make_ai_folder(packed.path, {});
  auto depth = read_bytes(model("depth_mean3"));
  ASSERT_TRUE(write_pack(packed / "lumaquill.pak", std::vector<PackItem>{{"depth", depth}}));
  auto raw = read_bytes(packed / "lumaquill.pak");
  // One flipped bit in the last byte of this single-entry pack is enough to have it refused.
  raw.back() ^= 1;
  write_bytes(packed / "lumaquill.pak", raw);
  auto failed = create_ai_engine(*find_ai_files(packed.path), false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "model pack is damaged — reinstall Lumaquill");
  // The same path is written again with good data, which shows that the refusal left nothing
  // behind that blocks a later start.
  ASSERT_TRUE(write_pack(packed / "lumaquill.pak", std::vector<PackItem>{{"depth", depth}}));
  auto again = create_ai_engine(*find_ai_files(packed.path), false);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(model_source_text(find_ai_files(packed.path)->depth), "lumaquill.pak:depth");
}

TEST(AiEngineTest, OpeningMissingAndHostileFiles) {
  // Creating an engine first loads the runtime, which runtime_environment needs. The engine and
  // its folder are gone when the lambda returns; the environment is kept for the sessions below.
  auto env = [] {
    TempDir dir;
    make_ai_folder(dir.path, {{"depth_anything_v2_vits.onnx", "depth_mean3"}});
    EXPECT_TRUE(create_ai_engine(*find_ai_files(dir.path), false));
    return *runtime_environment("orvantis");
  }();
  TempDir dir;
  LogCapture log;
  const auto missing = ModelSource::model_file(dir / "gone.onnx");
  // The card is asked for and refused, then the processor is tried. The error returned is
  // therefore that of the processor attempt, about the file, while the DirectML refusal appears
  // only in the log.
  auto gpu = open_session(*env, missing, true, 7, false);
  ASSERT_FALSE(gpu);
  EXPECT_EQ(gpu.error(), "Could not load " + (dir / "gone.onnx").string() + ": File at `" +
                             (dir / "gone.onnx").string() + "` does not exist");
  EXPECT_EQ(log.count("[ai] DirectML unavailable for"), 1u);
  EXPECT_EQ(error_of(open_session(*env, ModelSource{}, false, 3, true)),
            "Could not load (no model): model pack not read");
  // Every prefix of a real model, and noise: an error text, never a crash.
  const auto bytes = read_bytes(model("people_red"));
  // Lengths go 0, 7, 14 and so on, beginning with an empty file. A cut that still opens is
  // accepted; only the start of the error text is fixed.
  for (std::size_t cut = 0; cut < bytes.size(); cut += 7) {
    write_bytes(dir / "cut.onnx", std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + cut));
    auto s = open_session(*env, ModelSource::model_file(dir / "cut.onnx"), false, 3, true);
    if (!s) {
      EXPECT_EQ(s.error().rfind("Could not load ", 0), 0u);
    }
  }
}

TEST(AiEngineDeathTest, AMissingRuntimeIsReported) {
  // This style runs the test binary anew for the child, so it starts without a runtime that
  // earlier tests have loaded.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child reports through its exit code: 0 when the engine was refused with the expected
  // beginning, 1 otherwise.
  EXPECT_EXIT(
      {
        AiFiles files;
        files.runtime = "/nonexistent/libonnxruntime.so.1";
        auto r = create_ai_engine(files, false);
        const bool ok = !r &&
                        r.error().rfind("Could not load the AI runtime (/nonexistent/libonnxruntime.so.1): ", 0) == 0;
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace lq::ai

// The graphics-card check of restore models and the model self-check. No graphics card exists
// here: the processor stands in through LQ_PROBE_ON_CPU, and scripted sessions play the card.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "ai_test_support.h"
#include "lq/ai/gpu_check.h"
#include "lq/ai/restore.h"
#include "lq/testing/expected.h"

namespace lq::ai {
namespace {

using namespace testing;

struct ProbeOnCpu {
  ProbeOnCpu() { setenv("LQ_PROBE_ON_CPU", "", 1); }
  ~ProbeOnCpu() { unsetenv("LQ_PROBE_ON_CPU"); }
};

// The depth model is there because a folder without one does not qualify. The engine is asked for
// the card, and null comes back on failure, so callers assert on it before use. The caller owns
// the folder and keeps it while the engine is in use, as the models are referred to by path.
std::shared_ptr<AiEngine> real_engine(TempDir& dir, const std::string& denoise, const std::string& denoise16 = "") {
  std::vector<std::pair<std::string, std::string>> models{{"depth_anything_v2_vits.onnx", "depth_mean3"},
                                                          {"ai_denoise.onnx", denoise}};
  if (!denoise16.empty()) models.push_back({"ai_denoise_fp16.onnx", denoise16});
  make_ai_folder(dir.path, models);
  auto e = create_ai_engine(*find_ai_files(dir.path), true);
  EXPECT_TRUE(e);
  return e ? *e : nullptr;
}

TEST(GpuCheckTest, SettingsOrderAndTexts) {
  const auto denoise = gpu_settings_list(RestoreKind::denoise);
  const auto sharpen = gpu_settings_list(RestoreKind::sharpen);
  // Four levels, 3 down to 0, each with metacommands on and off. For denoise the "on" setting
  // comes first, so level 2 without them is at 2 + 1 = 3 and level 0 without them at 6 + 1 = 7.
  // These indexes are what the skip argument counts in the tests below.
  ASSERT_EQ(denoise.size(), 8u);
  EXPECT_TRUE(denoise[0].level == 3 && denoise[0].metacommands);
  EXPECT_TRUE(sharpen[0].level == 3 && !sharpen[0].metacommands);
  EXPECT_TRUE(denoise[3].level == 2 && !denoise[3].metacommands);
  EXPECT_TRUE(denoise[7].level == 0 && !denoise[7].metacommands);
  EXPECT_EQ(first_line("first\r\nsecond", 400), "first");
  EXPECT_EQ(first_line(std::string(500, 'e'), 300), std::string(300, 'e'));
  const auto a = restore_test_picture(0), b = restore_test_picture(1);
  ASSERT_EQ(a.size(), kPartValues);
  // The picture has to be repeatable, because the reference and every setting are compared on the
  // same input.
  EXPECT_EQ(a, restore_test_picture(0));
  for (const float v : a) ASSERT_TRUE(v >= 0.0f && v <= 1.0f);
  // Channels are stored one after the other: 384 * 384 = 147456 values each, so index 2 * 147456
  // is the first value of the third.
  EXPECT_NEAR(b[2 * 147456], 0.75f, 0.004f);  // blue of the second picture at the origin
}

TEST(GpuCheckTest, WithoutAGraphicsCardNoSettingPasses) {
  TempDir dir;
  auto engine = real_engine(dir, "restore_identity");
  ASSERT_TRUE(engine);
  LogCapture log;
  auto r = check_restore_on_gpu(*engine, RestoreKind::denoise, 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the graphics card did not give the same picture as the CPU in any setting");
  EXPECT_TRUE(log.has("CPU reference: "));
  // A session that fell back to the processor does not count as a pass, even though it would give
  // the right picture; all eight settings fail for that reason.
  EXPECT_EQ(log.count("): opened on the CPU, not the graphics card"), 8u) << log.all();
  // The folder has no detail model, so the check is refused with the kind's label in the text.
  EXPECT_EQ(error_of(check_restore_on_gpu(*engine, RestoreKind::detail, 0)), "The AI Detail model is not installed.");
}

TEST(GpuCheckTest, ProbeOnTheProcessorPassesTheFirstSetting) {
  ProbeOnCpu probe;
  TempDir dir;
  auto engine = real_engine(dir, "restore_identity", "restore_fp16");
  ASSERT_TRUE(engine);
  LogCapture log;
  auto r = check_restore_on_gpu(*engine, RestoreKind::denoise, 0);
  ASSERT_TRUE(r) << r.error();
  // The first setting that passes ends the search, so the result is the head of the list.
  EXPECT_EQ(r->level, 3);
  EXPECT_TRUE(r->metacommands);
  EXPECT_TRUE(log.has("level 3, metacommands on: ok (")) << log.all();
  // A half-precision model was installed too, and the log shows that it was tried.
  EXPECT_TRUE(log.has("fp16: ")) << log.all();
  // skip = 8: the reference runs, no setting is tried.
  LogCapture log2;
  EXPECT_EQ(error_of(check_restore_on_gpu(*engine, RestoreKind::denoise, 8)),
            "the graphics card did not give the same picture as the CPU in any setting");
  EXPECT_TRUE(log2.has("CPU reference: "));
  EXPECT_FALSE(log2.has("level"));
}

TEST(GpuCheckTest, BadOutputsFailTheSetting) {
  ProbeOnCpu probe;
  // One model for each way an output can be refused: a value that is no number, a wrong size and a
  // wrong picture. The size 110592 is 3 * 192 * 192, half the expected 384 on each side.
  for (const auto& [model, text] :
       std::vector<std::pair<std::string, std::string>>{{"restore_nan", "1 output values are not numbers (NaN/inf)"},
                                                        {"restore_half", "unexpected output size 110592"},
                                                        {"restore_add", "wrong result: mean "}}) {
    TempDir dir;
    auto engine = real_engine(dir, model);
    ASSERT_TRUE(engine);
    LogCapture log;
    // Skipping 7 of the 8 settings leaves only the last, level 0 with metacommands off, which is
    // the one the log line names.
    EXPECT_FALSE(check_restore_on_gpu(*engine, RestoreKind::denoise, 7));
    EXPECT_TRUE(log.has("level 0, metacommands off: failed (")) << log.all();
    EXPECT_TRUE(log.has(text)) << log.all();
  }
}

TEST(GpuCheckTest, ALostDeviceEndsTheCheckWithItsSetting) {
  // Only the first text counts as a lost device; the second is an ordinary failure, even though it
  // carries an error code.
  for (const auto& [error, lost] :
       std::vector<std::pair<std::string, bool>>{{"dxgi_error_device_hung: the card stopped", true},
                                                 {"failed with 887A0001", false}}) {
    AiFiles files;
    files.denoise = ModelSource::model_file("/m/ai_denoise.onnx");
    // The depth session gets an empty behaviour, which would throw if it were run; this check does
    // not use it.
    auto engine = make_ai_engine(scripted(nullptr), files, true,
                                 [error](const ModelSource&, bool gpu, std::uint8_t,
                                         bool) -> std::expected<AiSession, std::string> {
                                   // Only card requests fail. Processor requests get a session
                                   // that returns its input unchanged, so the CPU reference
                                   // succeeds and the card is the only thing that can fail.
                                   if (gpu) return std::unexpected(error);
                                   return scripted([](std::size_t, auto, std::span<const float> in) {
                                     return float_output(std::vector<float>(in.begin(), in.end()));
                                   });
                                 });
    LogCapture log;
    // Skipping 3 makes level 2 with metacommands off the first setting tried. A lost device ends
    // the check there with that index in the error, while the ordinary failure goes on to the end
    // of the list.
    auto r = check_restore_on_gpu(*engine, RestoreKind::denoise, 3);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              lost ? "DEVICE_LOST=3" : "the graphics card did not give the same picture as the CPU in any setting");
    EXPECT_TRUE(log.has("level 2, metacommands off: failed (")) << log.all();
  }
}

TEST(SelfCheckTest, OnnxFilesAndDummyInputs) {
  TempDir dir;
  for (const char* f : {"a.onnx", "B.ONNX", ".onnx", "x.y.onnx", "notes.txt"}) write_bytes(dir / f, {1});
  std::filesystem::create_directory(dir / "folder.onnx");
  std::filesystem::directory_iterator listing(dir.path);
  std::vector<std::string> found;
  while (auto f = next_onnx_file(listing)) found.push_back(f->filename().string());
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"a.onnx", "folder.onnx", "x.y.onnx"}));

  auto zeros = dummy_inputs({{"x", true, element::float32, {-1, 3, -1, -1}}, {"i", true, element::int64, {}}});
  ASSERT_TRUE(zeros);
  EXPECT_EQ((*zeros)[0].shape, (std::vector<std::int64_t>{1, 3, 1, 1}));
  EXPECT_TRUE((*zeros)[1].shape.empty());
  EXPECT_EQ(error_of(dummy_inputs({{"h", true, element::float16, {1}}})), "input type Float16 not handled");
  // The tensor test comes before the type test, so the element type 0 is never reported.
  EXPECT_EQ(error_of(dummy_inputs({{"s", false, 0, {}}})), "input is not a tensor");
}

TEST(SelfCheckTest, ReportOfAFolderWithoutAGraphicsCard) {
  TempDir dir, models, empty;
  make_ai_folder(dir.path, {});
  // Without the runtime link: this folder holds only models, and the runtime comes from the other
  // one.
  make_ai_folder(models.path, {{"free_dims.onnx", "free_dims"}, {"half_input.onnx", "half_input"}}, false);
  LogCapture log;
  const std::uint8_t levels[] = {3, 0};
  auto report = self_check_models(dir.path, models.path, levels);
  ASSERT_TRUE(report) << report.error();
  const std::string fail = "DirectML is not supported in this build of ONNX Runtime";
  EXPECT_EQ(*report,
            "2 of 2 operations failed on the graphics card (optimisation level 3)\n"
            "FAIL  free_dims.onnx: open: " +
                fail + "\nFAIL  half_input.onnx: open: " + fail +
                "\n\n2 of 2 operations failed on the graphics card (optimisation level 0)\n"
                "FAIL  free_dims.onnx: open: " +
                fail + "\nFAIL  half_input.onnx: open: " + fail);
  // Two models at two levels, each failure logged once.
  EXPECT_EQ(log.count("FAIL  "), 4u);
  // Every requested level gets its block, even with nothing to run.
  EXPECT_EQ(*self_check_models(dir.path, empty.path, levels),
            "0 of 0 operations failed on the graphics card (optimisation level 3)\n\n"
            "0 of 0 operations failed on the graphics card (optimisation level 0)");
  // Only the path at the start is fixed; the rest of the text comes from the system.
  EXPECT_EQ(error_of(self_check_models(dir.path, dir / "missing", levels)).rfind((dir / "missing").string() + ": ", 0),
            0u);
  // What the runtime reports of the models' inputs feeds the dummy inputs.
  auto env = runtime_environment("orvantis-check");
  ASSERT_TRUE(env);
  auto free = open_session(**env, ModelSource::model_file(model("free_dims")), false, 3, true);
  ASSERT_TRUE(free) << free.error();
  auto z = dummy_inputs(free->session->inputs());
  ASSERT_TRUE(z);
  EXPECT_EQ((*z)[0].shape, (std::vector<std::int64_t>{1, 3, 1, 1}));
  EXPECT_TRUE(free->session->run_zeros(*z));
  auto half = open_session(**env, ModelSource::model_file(model("half_input")), false, 3, true);
  ASSERT_TRUE(half);
  // The model opens on the processor, but its input type is refused. The report above never got
  // that far, since opening on the card failed first.
  EXPECT_EQ(error_of(dummy_inputs(half->session->inputs())), "input type Float16 not handled");
}

}  // namespace
}  // namespace lq::ai

// Tiled restoration: geometry, real runs with the tiny models and the part checks with scripted
// sessions.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#include "ai_test_support.h"
#include "lq/ai/restore.h"
#include "lq/testing/expected.h"

namespace lq::ai {
namespace {

using namespace testing;

Samples16 photo(std::size_t w, std::size_t h) {
  // Three values per pixel. The multiplicative hash gives the same scattered values on every run,
  // for example 28403 at index 1, so a misplaced pixel is likely to show in a comparison.
  Samples16 px(w * h * 3);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint16_t>((i * 2654435761u) >> 7);
  return px;
}

TEST(RestoreGeometryTest, PartStarts) {
  struct Case {
    std::size_t length;
    std::size_t count;
    std::int64_t last;
  };
  // Each part advances by 320 pixels and the first starts at -32, so the count is the length
  // divided by 320, rounded up. For 6000 that is 19 parts, the last at -32 + 18 * 320 = 5728.
  for (const Case c : {Case{1, 1, -32}, Case{320, 1, -32}, Case{321, 2, 288}, Case{640, 2, 288}, Case{641, 3, 608},
                       Case{6000, 19, 5728}, Case{4000, 13, 3808}}) {
    const auto s = part_starts(c.length);
    EXPECT_EQ(s.size(), c.count) << c.length;
    EXPECT_EQ(s.back(), c.last) << c.length;
  }
  // A 6000 x 4000 photo takes 19 columns times 13 rows of parts.
  EXPECT_EQ(part_starts(6000).size() * part_starts(4000).size(), 247u);
}

TEST(RestoreGeometryTest, RecentKindsKeepTwo) {
  std::vector<RestoreKind> list;
  EXPECT_FALSE(note_recent_kind(list, RestoreKind::denoise, 2));
  EXPECT_FALSE(note_recent_kind(list, RestoreKind::sharpen, 2));
  // Using a listed kind again moves it to the front without a duplicate, so nothing is pushed out.
  EXPECT_FALSE(note_recent_kind(list, RestoreKind::denoise, 2));
  EXPECT_EQ(list, (std::vector{RestoreKind::denoise, RestoreKind::sharpen}));
  // The list is ordered from newest to oldest. Denoise was refreshed just before, so sharpen is
  // now at the tail and is returned as the kind to close.
  EXPECT_EQ(*note_recent_kind(list, RestoreKind::detail, 2), std::vector{RestoreKind::sharpen});
  EXPECT_EQ(list, (std::vector{RestoreKind::detail, RestoreKind::denoise}));
}

TEST(RestoreGeometryTest, MirroredPartInput) {
  // A 3 x 1 photo: columns mirror as 0 1 2 1 0 1 2 ..., the single row repeats.
  const std::vector<std::uint16_t> px{0, 0, 0, 65535, 65535, 65535, 13107, 13107, 13107};
  // One part holds 3 planes of 384 x 384 floats, 442368 values in all.
  std::vector<float> part(kPartValues);
  fill_part_input(px, 3, 1, -32, -32, part);
  // Position -32 maps to 32 mod 4 = 0 -> column 0; -31 -> 1; -30 -> 2; -29 -> 1.
  EXPECT_EQ(part[0], 0.0f);
  EXPECT_EQ(part[1], 1.0f);
  // Samples are scaled by 1/65535, so 13107 becomes 0.2.
  EXPECT_EQ(part[2], 13107.0f / 65535.0f);
  EXPECT_EQ(part[3], 1.0f);
  // The index picks plane 2, row 383, column 1. Column 1 is position -31, which mirrors to the
  // white pixel; reaching the last row and plane shows that the whole buffer is filled.
  EXPECT_EQ(part[2 * 147456 + 383 * 384 + 1], 1.0f);  // every row, every plane
}

// ---- real runs ----

struct RealEngine {
  // Members are destroyed in reverse order, so this engine reference is dropped before the folder
  // goes away.
  TempDir dir;
  std::shared_ptr<AiEngine> engine;
  // The ASSERT macros return from the function and cannot be used in a constructor. A failure is
  // recorded here and engine stays null, so each test must check it before use.
  explicit RealEngine(const std::string& denoise) {
    make_ai_folder(dir.path, {{"depth_anything_v2_vits.onnx", "depth_mean3"}, {"ai_denoise.onnx", denoise}});
    auto e = create_ai_engine(*find_ai_files(dir.path), false);
    if (!e) ADD_FAILURE() << e.error();
    else engine = *e;
  }
};

TEST(RestoreRealTest, IdentityGivesTheSourceBackBitForBit) {
  RealEngine real("restore_identity");
  ASSERT_TRUE(real.engine);
  const std::size_t w = 700, h = 320;  // 3 x 1 parts
  const auto src = photo(w, h);
  std::vector<std::pair<std::size_t, std::size_t>> calls;
  LogCapture log;
  auto r = restore_tiled(
      *real.engine, RestoreKind::denoise, src, w, h, RestoreSettings{true, false, 1},
      [&](std::size_t d, std::size_t t) { calls.emplace_back(d, t); }, [] { return false; });
  ASSERT_TRUE(r) << r.error();
  // A float has 24 significant bits, enough to carry a 16-bit sample to the model and back exactly
  // once it is scaled and rounded. Overlapping parts must not disturb this either.
  EXPECT_EQ(r->pixels, src);
  EXPECT_EQ(r->parts, 3u);
  EXPECT_EQ(r->device, "CPU");
  // Progress arrives after each part with the finished count first, and it reaches the total at
  // the end.
  EXPECT_EQ(calls, (std::vector<std::pair<std::size_t, std::size_t>>{{1, 3}, {2, 3}, {3, 3}}));
  // The whole log is compared, so wording and order are both fixed. The middle part is reported
  // through the callback but has no line of its own here.
  const std::string expected =
      "[ai] denoise: opening the model (CPU)\n"
      "[ai] denoise: 700×320 on CPU\n"
      "[ai] denoise: part 1/3\n"
      "[ai] denoise: part 3/3\n"
      "[ai] denoise: change per part (of 255) — median 0.00, 99% 0.00, max 0.00; unusual "
      "parts: 0, redone on the CPU: 0, blew up: 0 (left unsharpened: 0)\n";
  EXPECT_EQ(log.all(), expected);
  // Kept for the next run.
  LogCapture again;
  // Settings and both callbacks are optional: nullopt and null pointers are accepted.
  ASSERT_TRUE(restore_tiled(*real.engine, RestoreKind::denoise, src, w, h, std::nullopt, nullptr, nullptr));
  EXPECT_FALSE(again.has("opening the model"));
  // A photo one pixel wide and one high.
  const Samples16 dot{1, 2, 65535};
  EXPECT_EQ(restore_tiled(*real.engine, RestoreKind::denoise, dot, 1, 1, std::nullopt, nullptr, nullptr)->pixels, dot);
}

TEST(RestoreRealTest, CancelShortOutputAndMissingModel) {
  RealEngine real("restore_identity");
  ASSERT_TRUE(real.engine);
  const auto src = photo(700, 700);  // 3 x 3 parts
  std::atomic<int> parts{0};
  // The stop condition turns true once two parts are reported. The run must then end with an error
  // rather than a partly restored photo, and the counter must stay at two of nine.
  auto r = restore_tiled(
      *real.engine, RestoreKind::denoise, src, 700, 700, std::nullopt, [&](std::size_t, std::size_t) { ++parts; },
      [&] { return parts >= 2; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "AI Denoise cancelled");
  EXPECT_EQ(parts, 2);
  // The engine's folder was given only the depth and denoise models, so sharpen has no file to
  // open.
  EXPECT_EQ(error_of(restore_tiled(*real.engine, RestoreKind::sharpen, src, 700, 700, std::nullopt, nullptr, nullptr)),
            "The AI Sharpen model is not installed.");
  // The buffer holds 700 * 700 * 3 values while the call states 700 x 699. The sizes must match
  // exactly, so spare data is refused too.
  EXPECT_EQ(error_of(restore_tiled(*real.engine, RestoreKind::denoise, src, 700, 699, std::nullopt, nullptr, nullptr)),
            "AI Denoise: unexpected image size");

  RealEngine half("restore_half");
  ASSERT_TRUE(half.engine);
  // The output of 110592 values is 3 * 192 * 192, a quarter of a part. The size has to be checked
  // before the output is copied into the photo.
  EXPECT_EQ(error_of(restore_tiled(*half.engine, RestoreKind::denoise, src, 700, 700, std::nullopt, nullptr, nullptr)),
            "AI Denoise failed: unexpected output size 110592");
}

// ---- scripted sessions ----

// Outputs the input moved by `shift`.
ScriptedSession::Behaviour shifted(float shift) {
  // The shift is captured by value because the returned function outlives this call.
  return [shift](std::size_t, std::span<const std::int64_t>, std::span<const float> in) {
    std::vector<float> out(in.begin(), in.end());
    for (auto& v : out) v += shift;
    return float_output(std::move(out));
  };
}

struct Scripted {
  std::vector<std::string> opened;  // "gpu"/"cpu" per open
  std::function<AiSession(bool gpu)> make;
  std::shared_ptr<AiEngine> engine;
  // The opener stored in the engine captures this, so a Scripted must stay where it was built:
  // after a copy or move the engine would still write to the old object.
  explicit Scripted(std::function<AiSession(bool gpu)> m, bool use_gpu = true) : make(std::move(m)) {
    AiFiles files;
    // Every restore kind gets a path, so none counts as not installed. The opener ignores the
    // path, and the file need not exist.
    for (auto* f : {&files.denoise, &files.sharpen, &files.denoise_smooth, &files.detail})
      *f = ModelSource::model_file("/models/x.onnx");
    engine = make_ai_engine(scripted(shifted(0)), files, use_gpu,
                            [this](const ModelSource&, bool gpu, std::uint8_t,
                                   bool) -> std::expected<AiSession, std::string> {
                              // Recorded before the session is made, so the list shows the order
                              // in which devices were tried.
                              opened.push_back(gpu ? "gpu" : "cpu");
                              return make(gpu);
                            });
  }
};

TEST(RestoreChecksTest, WrongGraphicsCardPartsAreReplacedAndTheRunMovesToTheProcessor) {
  // The "graphics card" adds 0.1 (25.5 of 255: unusual for denoise); the processor returns the input.
  Scripted s([](bool gpu) { return gpu ? scripted(shifted(0.1f), std::string(kDeviceGpu)) : scripted(shifted(0)); });
  const auto src = photo(1300, 320);  // 5 parts
  LogCapture log;
  auto r = restore_tiled(*s.engine, RestoreKind::denoise, src, 1300, 320, RestoreSettings{false, true, 3}, nullptr,
                         nullptr);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->pixels, src);  // every part came from the processor in the end
  EXPECT_EQ(r->device, "CPU");
  // The processor session opened for the first cross-check also serves the later checks and the
  // rest of the run, so there is one open per device.
  EXPECT_EQ(s.opened, (std::vector<std::string>{"gpu", "cpu"}));
  // The third wrong part makes the run switch. Parts 4 and 5 then run on the processor alone,
  // which is why five parts give only three of these lines. The shift of 0.1 * 255 is 25.5, and
  // the longer maximum comes from float rounding.
  EXPECT_EQ(log.count("the graphics card was wrong (max 25.500006 / mean 25.5 from the CPU) — using the CPU result"),
            3u)
      << log.all();
  EXPECT_EQ(log.count("[ai] denoise: the graphics card got 3 parts wrong — finishing on the CPU"), 1u);
  EXPECT_TRUE(log.has("[ai] denoise: part 1 (at -32,-32) changed the photo by 25.5 of 255 on average — unusual"));
  EXPECT_TRUE(log.has("unusual parts: 3, redone on the CPU: 3, blew up: 0 (left unsharpened: 0)")) << log.all();

  // The next graphics-card run reopens the model there.
  LogCapture next;
  ASSERT_TRUE(restore_tiled(*s.engine, RestoreKind::denoise, src, 1300, 320, RestoreSettings{false, true, 3}, nullptr,
                            nullptr));
  // Two opens from each run. Finishing on the processor does not bind later runs to it: the card
  // is tried first again, and the settings passed in appear in the opening line.
  EXPECT_EQ(s.opened.size(), 4u);
  EXPECT_TRUE(next.has("[ai] denoise: opening the model (graphics card if possible, level 3, fp32, metacommands on)"));
}

TEST(RestoreChecksTest, AgreeingProcessorKeepsTheGraphicsCardResult) {
  // Both devices make the same large change, so the cross-check finds no difference between them.
  Scripted s([](bool gpu) { return scripted(shifted(0.1f), std::string(gpu ? kDeviceGpu : kDeviceCpu)); });
  const auto src = photo(700, 320);
  LogCapture log;
  auto r = restore_tiled(*s.engine, RestoreKind::detail, src, 700, 320, RestoreSettings{}, nullptr, nullptr);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->device, kDeviceGpu);
  // Agreement does not count towards leaving the card, so all three parts are checked and the run
  // stays there.
  EXPECT_EQ(log.count("the CPU agrees (the change is real)"), 3u);
  EXPECT_NE(r->pixels, src);
  // A processor run counts unusual parts but never cross-checks them.
  Scripted cpu([](bool) { return scripted(shifted(0.1f)); }, false);
  LogCapture log2;
  ASSERT_TRUE(restore_tiled(*cpu.engine, RestoreKind::denoise, src, 700, 320, RestoreSettings{}, nullptr, nullptr));
  // A part is still reported as unusual, but there is no second device to compare it with, hence
  // the single open below.
  EXPECT_EQ(log2.count("on average — unusual"), 3u);
  EXPECT_FALSE(log2.has("agrees"));
  EXPECT_EQ(cpu.opened, std::vector<std::string>{"cpu"});
}

TEST(RestoreChecksTest, FailingGraphicsCardContinuesOnTheProcessor) {
  // The card fails on every run, including the first, so no part of the result can come from it.
  Scripted s([](bool gpu) {
    if (gpu)
      return scripted([](std::size_t, auto, auto) { return run_failure("device hiccup"); }, std::string(kDeviceGpu));
    return scripted(shifted(0));
  });
  const auto src = photo(400, 200);
  LogCapture log;
  auto r = restore_tiled(*s.engine, RestoreKind::denoise, src, 400, 200, RestoreSettings{}, nullptr, nullptr);
  ASSERT_TRUE(r);
  // The part that failed is run again on the processor, so the switch leaves no gap in the photo.
  EXPECT_EQ(r->pixels, src);
  EXPECT_TRUE(log.has("[ai] denoise: graphics card failed (device hiccup); continuing on the CPU"));
  // With the processor already in use there is nothing to fall back to, and the session's message
  // comes back with the kind's name in front.
  Scripted cpu([](bool) { return scripted([](std::size_t, auto, auto) { return run_failure("boom"); }); }, false);
  EXPECT_EQ(error_of(restore_tiled(*cpu.engine, RestoreKind::detail, src, 400, 200, std::nullopt, nullptr, nullptr)),
            "AI Detail failed: boom");
}

// Outputs the input with one value replaced.
ScriptedSession::Behaviour spoiled(std::size_t at, float value) {
  return [at, value](std::size_t, std::span<const std::int64_t>, std::span<const float> in) {
    std::vector<float> out(in.begin(), in.end());
    // The index is not checked, so it must be below the input's size; kPartValues - 1 is the last
    // valid one.
    out[at] = value;
    return float_output(std::move(out));
  };
}

TEST(RestoreChecksTest, OutputThatIsNotAFiniteNumberIsAFailedPart) {
  // On the graphics card the run moves to the processor, whose result is kept.
  Scripted s([](bool gpu) {
    // Comparisons with NaN are false, so a limit on the change could let such an output pass. It
    // needs a check of its own, which treats the part like a failed run.
    return gpu ? scripted(spoiled(5, std::nanf("")), std::string(kDeviceGpu)) : scripted(shifted(0));
  });
  const auto src = photo(400, 200);
  LogCapture log;
  auto r = restore_tiled(*s.engine, RestoreKind::denoise, src, 400, 200, RestoreSettings{}, nullptr, nullptr);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->pixels, src);
  EXPECT_TRUE(log.has("[ai] denoise: graphics card failed (the output holds nan at value 5); continuing on the CPU"))
      << log.all();
  // On the processor the run fails instead of reporting the photo unchanged.
  Scripted cpu([](bool) { return scripted(spoiled(kPartValues - 1, INFINITY)); }, false);
  auto failed = restore_tiled(*cpu.engine, RestoreKind::detail, src, 400, 200, std::nullopt, nullptr, nullptr);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "AI Detail failed: the output holds inf at value 442367");
  // The same rule is exercised with a model run by the real engine, where the first value is
  // already NaN.
  RealEngine real("restore_nan");
  ASSERT_TRUE(real.engine);
  failed = restore_tiled(*real.engine, RestoreKind::denoise, src, 400, 200, std::nullopt, nullptr, nullptr);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "AI Denoise failed: the output holds nan at value 0");
}

TEST(RestoreChecksTest, BlownUpSharpenPartsAreRetriedWithNoise) {
  // Blows up (0.2 = 51 of 255) on its first run only; the first retry is clean.
  Scripted once([](bool) {
    // The run number counts from 0 within the session, so the retry has to use the same session to
    // see a number other than 0.
    return scripted([](std::size_t run, auto, std::span<const float> in) {
      std::vector<float> out(in.begin(), in.end());
      if (run == 0)
        for (auto& v : out) v += 0.2f;
      return float_output(std::move(out));
    });
  });
  // 300 pixels fit into one part each way, so the counts below refer to a single part.
  const auto src = photo(300, 300);
  LogCapture log;
  auto r = restore_tiled(*once.engine, RestoreKind::sharpen, src, 300, 300, std::nullopt, nullptr, nullptr);
  ASSERT_TRUE(r);
  // The text stops inside the number because the last digits depend on float rounding.
  EXPECT_TRUE(log.has("[ai] sharpen: part 1 (at -32,-32) blew up (51.00000"));
  // This session returns exactly what it is given, so the second try shows a change of 0.0
  // although noise was mixed into its input.
  EXPECT_TRUE(log.has("— second try ok (0.0)")) << log.all();
  // Always blown up: left unsharpened, the part is its own input.
  Scripted always([](bool) { return scripted(shifted(0.2f)); });
  LogCapture log2;
  auto r2 = restore_tiled(*always.engine, RestoreKind::sharpen, src, 300, 300, std::nullopt, nullptr, nullptr);
  ASSERT_TRUE(r2);
  // Neither the shift nor the retry noise may reach the result once the attempts are used up.
  EXPECT_EQ(r2->pixels, src);
  EXPECT_TRUE(log2.has("— left unsharpened"));
  // Blown-up parts are counted once each, however many tries they took.
  EXPECT_TRUE(log2.has("blew up: 1 (left unsharpened: 1)"));
}

TEST(RestoreChecksTest, OlderKindsAreClosedAfterTwo) {
  Scripted s([](bool) { return scripted(shifted(0)); }, false);
  const auto src = photo(64, 64);
  // Afterwards the list holds denoise-smooth, then denoise, which makes denoise the first to go
  // when a third kind runs.
  for (const RestoreKind k : {RestoreKind::denoise, RestoreKind::denoise_smooth})
    ASSERT_TRUE(restore_tiled(*s.engine, k, src, 64, 64, std::nullopt, nullptr, nullptr));
  {
    LogCapture log;
    ASSERT_TRUE(restore_tiled(*s.engine, RestoreKind::detail, src, 64, 64, std::nullopt, nullptr, nullptr));
    EXPECT_TRUE(log.has("[ai] detail: closed denoise to free graphics memory"));
    // The slot itself remains and only its session is released, so the kind can be opened again
    // later.
    EXPECT_FALSE(s.engine->restore_slots[0].lock()->session);
    EXPECT_TRUE(s.engine->restore_slots[2].lock()->session);
  }
  // A slot busy at that moment stays open and keeps its place at the list's tail.
  ASSERT_TRUE(restore_tiled(*s.engine, RestoreKind::denoise, src, 64, 64, std::nullopt, nullptr, nullptr));
  {
    // Sharpen would now push out detail, but this lock is held on the same thread. Closing must
    // therefore only try the lock, because waiting for it would never end. The block has to finish
    // before the last run, or detail would still count as busy.
    auto busy = s.engine->restore_slots[index_of(RestoreKind::detail)].lock();
    LogCapture log;
    ASSERT_TRUE(restore_tiled(*s.engine, RestoreKind::sharpen, src, 64, 64, std::nullopt, nullptr, nullptr));
    EXPECT_FALSE(log.has("closed")) << log.all();
    EXPECT_TRUE(busy->session);
  }
  // The list may exceed two entries while a slot is busy. Keeping detail on it is what lets a
  // later run close it.
  EXPECT_EQ(*s.engine->recent_kinds.lock(),
            (std::vector{RestoreKind::sharpen, RestoreKind::denoise, RestoreKind::detail}));
  LogCapture log;
  // The two newest are now denoise-smooth and sharpen, so both older kinds are closed in one go,
  // the one left over from before included.
  ASSERT_TRUE(restore_tiled(*s.engine, RestoreKind::denoise_smooth, src, 64, 64, std::nullopt, nullptr, nullptr));
  EXPECT_TRUE(log.has("[ai] denoise-smooth: closed denoise, detail to free graphics memory")) << log.all();
}

TEST(RestoreChecksTest, CompareAndChangeMeasures) {
  std::vector<float> a(kPartValues, 0.5f), b = a;
  // Tensors hold values from 0 to 1 while differences are given in steps of 255, so this is a
  // difference of 3.
  b[0] += 3.0f / 255.0f;
  // The fields are the maximum and the mean. Both values here still agree, and a slightly larger
  // maximum fails below even with a tiny mean.
  EXPECT_TRUE(outputs_agree({3.0f, 0.25}));
  EXPECT_FALSE(outputs_agree({3.01f, 0.01}));
  const auto d = compare_outputs(a, b);
  EXPECT_NEAR(d.max, 3.0f, 1e-4);
  // One value out of 442368 differs, so the mean is about 0.0000068.
  EXPECT_NEAR(d.mean, 3.0 / kPartValues, 1e-9);
  b[1] = std::nanf("");
  EXPECT_NEAR(compare_outputs(a, b).max, 3.0f, 1e-4);  // NaN differences are skipped for the maximum
  const auto& noise = retry_noise();
  double m = 0, m2 = 0;
  for (const float v : noise[0]) m += v, m2 += double(v) * v;
  // The root mean square of the first noise is about 1 step of 255; the second, checked below, is
  // twice as strong.
  EXPECT_NEAR(std::sqrt(m2 / kPartValues) * 255.0, 1.0, 0.01);
  double s2 = 0;
  for (const float v : noise[1]) s2 += double(v) * v;
  EXPECT_NEAR(std::sqrt(s2 / kPartValues) * 255.0, 2.0, 0.02);
}

TEST(RestoreChecksTest, SavedPartsGoToThePrivateDataFolder) {
  TempDir home;
  // The variable belongs to the whole process, so it is removed at the end and later tests do not
  // inherit a deleted folder.
  setenv("LOCALAPPDATA", home.path.c_str(), 1);
  std::vector<float> in(kPartValues, 0.25f), out(kPartValues, 0.5f);
  LogCapture log;
  save_part_tensors("denoise", 4, in, out);
  const auto folder = home / "Lumaquill";
  // 442368 floats of 4 bytes each, with no header in the file.
  EXPECT_EQ(std::filesystem::file_size(folder / "denoise-part4-in.f32"), 1769472u);
  // Masking with all leaves the permission bits, which must be exactly read, write and enter for
  // the owner.
  EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  EXPECT_TRUE(log.has("[ai] denoise: saved part 4 for checking: " + (folder / "denoise-part4-in.f32").string()));
  // A planted link in place of the folder is not followed.
  TempDir other, target;
  std::filesystem::create_directory_symlink(target.path, other / "Lumaquill");
  setenv("LOCALAPPDATA", other.path.c_str(), 1);
  save_part_tensors("denoise", 5, in, out);
  // Had the link been followed, the saved tensors would have appeared in its target.
  EXPECT_TRUE(std::filesystem::is_empty(target.path));
  unsetenv("LOCALAPPDATA");
}

TEST(RestoreChecksTest, SavedPartsAreWrittenThroughTemporariesOfTheirOwnAndAFailedSaveLeavesTheOldOnes) {
  TempDir home;
  setenv("LOCALAPPDATA", home.path.c_str(), 1);
  const std::vector<float> in(kPartValues, 0.25f), out(kPartValues, 0.5f), changed(kPartValues, 0.75f);
  // This first save provides the files that the failed one must leave alone.
  save_part_tensors("denoise", 4, in, out);
  const auto folder = home / "Lumaquill";
  const auto old_in = read_bytes(folder / "denoise-part4-in.f32");
  // Another writer's file at the name a temporary might have is never touched.
  write_bytes(folder / "denoise-part4-in.f32.lq-writing", {1, 2, 3});
  {
    // Each tensor needs 1769472 bytes, so the limit stops the save long before one is complete.
    FileSizeLimit limit(4096);
    save_part_tensors("denoise", 4, changed, changed);
  }
  EXPECT_EQ(read_bytes(folder / "denoise-part4-in.f32"), old_in);
  EXPECT_EQ(read_bytes(folder / "denoise-part4-in.f32.lq-writing"), (std::vector<std::uint8_t>{1, 2, 3}));
  // An exact list, so a temporary left over from the failed save would show up.
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"denoise-part4-in.f32", "denoise-part4-in.f32.lq-writing",
                                                        "denoise-part4-out.f32"}));
  // Without the limit the same call replaces the files, which shows that the old content survived
  // because of the failure and not because existing parts are kept.
  save_part_tensors("denoise", 4, changed, changed);
  EXPECT_NE(read_bytes(folder / "denoise-part4-in.f32"), old_in);
  // Only the owner may read or write the saved file, and this must still hold after a replacement.
  EXPECT_EQ(std::filesystem::status(folder / "denoise-part4-out.f32").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(read_bytes(folder / "denoise-part4-in.f32.lq-writing"), (std::vector<std::uint8_t>{1, 2, 3}));
  unsetenv("LOCALAPPDATA");
}

}  // namespace
}  // namespace lq::ai

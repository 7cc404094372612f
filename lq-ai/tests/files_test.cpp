// The AI files of a folder, the restore kinds and the setting texts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "ai_test_support.h"
#include "lq/ai/files.h"
#include "lq/ai/pack.h"
#include "lq/testing/expected.h"
#include "lq/testing/watchdog.h"

namespace lq::ai {
namespace {

using testing::TempDir;

// Checks how find_ai_files chooses between a model pack and loose files, what it says when it
// refuses a folder, and how kinds, settings and sources read as text. touch writes three arbitrary
// bytes: for the runtime and loose models the search goes by name and does not need a loadable
// file. Packs come from pack_of through write_pack, or are replaced by something unreadable. Each
// case gets its own TempDir, so nothing carries over from one to the next.
void touch(const std::filesystem::path& p) { testing::write_bytes(p, {1, 2, 3}); }

// Only the keys matter to these tests, so every entry carries the same two bytes. No keys gives an
// empty list, which write_pack still turns into a readable pack.
std::vector<PackItem> pack_of(std::initializer_list<const char*> keys) {
  std::vector<PackItem> items;
  for (const char* k : keys) items.push_back({k, {9, 9}});
  return items;
}

TEST(AiFilesTest, InventoryCases) {
  struct Case {
    const char* what;
    bool runtime;
    std::vector<std::string> loose;
    std::optional<std::vector<PackItem>> pack;  // none: no pack; empty name list: a broken header
    bool qualifies;
    // Null for cases that have nothing to check beyond whether the folder qualifies.
    std::function<void(const AiFiles&, const std::filesystem::path&)> check;
  };
  // The rule behind the table: a readable pack is the only source of models, even when it lacks
  // depth and a loose depth model lies beside it. Loose files count only when there is no pack or
  // its header cannot be read. Either way, the runtime and a depth model must be there.
  const std::vector<Case> cases{
      {"pack without depth, loose depth", true, {"depth_anything_v2_vits.onnx"}, pack_of({"people"}), false, nullptr},
      {"unreadable pack header falls back to loose files",
       true,
       {"depth_anything_v2_vits.onnx", "ai_denoise.onnx"},
       std::vector<PackItem>{},
       true,
       [](const AiFiles& f, const std::filesystem::path& d) {
         EXPECT_EQ(f.depth, ModelSource::model_file(d / "depth_anything_v2_vits.onnx"));
         EXPECT_EQ(f.denoise, ModelSource::model_file(d / "ai_denoise.onnx"));
         EXPECT_FALSE(f.people.present());
       }},
      {"no runtime", false, {"depth_anything_v2_vits.onnx"}, pack_of({"depth"}), false, nullptr},
      {"both landmark names",
       true,
       {"depth_anything_v2_vits.onnx", "face_landmarks.onnx", "face_landmark.onnx"},
       std::nullopt,
       true,
       [](const AiFiles& f, const std::filesystem::path& d) {
         // With both names present, "face_landmarks.onnx" wins over "face_landmark.onnx"; the next
         // case shows the latter accepted when alone.
         EXPECT_EQ(f.face, ModelSource::model_file(d / "face_landmarks.onnx"));
       }},
      {"the older landmark name",
       true,
       {"depth_anything_v2_vits.onnx", "face_landmark.onnx"},
       std::nullopt,
       true,
       [](const AiFiles& f, const std::filesystem::path& d) {
         EXPECT_EQ(f.face, ModelSource::model_file(d / "face_landmark.onnx"));
       }},
      {"fp16 without fp32 in the pack",
       true,
       {"ai_denoise.onnx"},
       pack_of({"depth", "denoise16"}),
       true,
       [](const AiFiles& f, const std::filesystem::path& d) {
         EXPECT_FALSE(f.denoise.present());  // loose files are not looked at in pack mode
         // The half-precision entry is reported on its own, without needing the full-precision
         // one.
         EXPECT_EQ(f.denoise16, ModelSource::pack_entry(d / "lumaquill.pak", "denoise16"));
         EXPECT_EQ(f.depth, ModelSource::pack_entry(d / "lumaquill.pak", "depth"));
       }},
      {"names compare exactly", true, {}, pack_of({"Depth"}), false, nullptr},
      {"empty pack", true, {"depth_anything_v2_vits.onnx"}, pack_of({}), false, nullptr},
      {"loose without depth", true, {"ai_denoise.onnx"}, std::nullopt, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    if (c.runtime) touch(dir / "libonnxruntime.so.1");
    for (const auto& f : c.loose) touch(dir / f);
    if (c.pack) {
      // The broken header and the empty pack both carry an empty list, so the word "header" in the
      // case's text tells them apart. Rewording that text changes what is written to disk.
      if (c.pack->empty() && std::string(c.what).find("header") != std::string::npos) touch(dir / "lumaquill.pak");
      else ASSERT_TRUE(write_pack(dir / "lumaquill.pak", *c.pack));
    }
    auto files = find_ai_files(dir.path);
    ASSERT_EQ(files.has_value(), c.qualifies);
    if (files) {
      EXPECT_EQ(files->runtime, dir / "libonnxruntime.so.1");
      if (c.check) c.check(*files, dir.path);
    }
  }
  TempDir dir;
  std::filesystem::create_directory(dir / "libonnxruntime.so.1");  // a folder is not the runtime
  touch(dir / "depth_anything_v2_vits.onnx");
  EXPECT_FALSE(find_ai_files(dir.path));
}

// A model pack that is no file to read (a pipe no one writes to, a folder, an endless device) is
// never waited on: the folder is refused at once with the reason, and loose models beside it are
// used as they would be beside any unreadable pack.
TEST(AiFilesTest, APackThatIsNoFileToReadIsRefusedAtOnceWithItsReason) {
  struct Case {
    const char* what;
    // Puts the odd object at the path where the pack is expected.
    std::function<void(const std::filesystem::path&)> make;
    const char* reason;
  };
  // Opening a pipe for reading normally blocks until a writer comes, and reading /dev/zero never
  // reaches an end. The device is reached through a link, so the refusal has to depend on the
  // link's target.
  const std::vector<Case> cases{
      {"a pipe", [](const auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "model pack: Not a regular file"},
      {"a folder", [](const auto& p) { std::filesystem::create_directory(p); }, "model pack: Is a directory"},
      {"/dev/zero", [](const auto& p) { std::filesystem::create_symlink("/dev/zero", p); },
       "model pack: Not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    touch(dir / "libonnxruntime.so.1");
    c.make(dir / "lumaquill.pak");
    const auto missing = lq::answered_within(std::chrono::seconds(10), c.what, [&] { return find_ai_files(dir.path); });
    // No loose depth model exists yet, so the pack's reason is what the search returns.
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().reason, c.reason);
    // Reading an entry directly must refuse with the same text as the search.
    const auto entry = lq::answered_within(std::chrono::seconds(10), c.what,
                                           [&] { return read_pack_entry(dir / "lumaquill.pak", "depth"); });
    EXPECT_EQ(error_of(entry), c.reason);

    // Added only after the refusal was checked: the same folder now qualifies, with the odd pack
    // still in place.
    touch(dir / "depth_anything_v2_vits.onnx");
    const auto loose = lq::answered_within(std::chrono::seconds(10), c.what, [&] { return find_ai_files(dir.path); });
    ASSERT_TRUE(loose);
    EXPECT_EQ(loose->depth, ModelSource::model_file(dir / "depth_anything_v2_vits.onnx"));
  }
  // A folder that merely lacks the files has no reason to tell.
  TempDir dir;
  touch(dir / "libonnxruntime.so.1");
  EXPECT_EQ(error_of(find_ai_files(dir.path)).reason, "");
}

TEST(AiFilesTest, KindsTextsAndSourceNames) {
  EXPECT_EQ(parse_restore_kind("denoise-smooth"), RestoreKind::denoise_smooth);
  EXPECT_EQ(parse_restore_kind("sharpen"), RestoreKind::sharpen);
  // Kinds are matched exactly: a capital letter or a trailing space is enough for no result.
  EXPECT_FALSE(parse_restore_kind("Denoise"));
  EXPECT_FALSE(parse_restore_kind("denoise "));
  EXPECT_EQ(restore_kind_label(RestoreKind::denoise_smooth), "AI Denoise");
  EXPECT_EQ(restore_kind_label(RestoreKind::detail), "AI Detail");
  // The text starts with the level, though it is the last value of the initialiser.
  EXPECT_EQ(gpu_setting_labels({false, false, 2}), "level 2, fp32, metacommands off");
  EXPECT_EQ(gpu_setting_labels({true, true, 0}), "level 0, fp16, metacommands on");
  // A pack entry is named by file name and key without its folder, while a loose model keeps its
  // full path.
  EXPECT_EQ(model_source_text(ModelSource::pack_entry("/some/where/lumaquill.pak", "face_detect")),
            "lumaquill.pak:face_detect");
  EXPECT_EQ(model_source_text(ModelSource::model_file("/m/ai_detail.onnx")), "/m/ai_detail.onnx");
}

}  // namespace
}  // namespace lq::ai

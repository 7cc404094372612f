// Saves of every writer family (export, batch, text files) where folders are awkward: names of
// up to 255 bytes, file systems without hard links or a no-replace rename, temporaries left by
// killed saves; and the text reader's limit while it reads.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "files/fs_faults.h"
#include "lq/app/commands/batch.h"
#include "lq/app/commands/files_and_presets.h"
#include "lq/app/dispatch/dispatch.h"
#include "lq/core/files/write.h"
#include "lq/app/start/app_start.h"
#include "recording.h"
#include "temp_folder.h"

namespace lq::app {
namespace {
namespace fs = std::filesystem;
using test::call;
using test::json_arg;
using test::read_text;
using test::Reply;
using test::write_text;

void make_photo(const fs::path& p) {
  std::vector<std::uint16_t> px(40 * 30 * 3);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint16_t>((i * 977) % 65536);
  ASSERT_TRUE(write_photo(p.string(), 40, 30, std::move(px), 8, PhotoMeta{}));
}

std::shared_ptr<ProgressSender> quiet_channel(std::uint64_t) {
  return std::make_shared<test::RecordingSender>(std::make_shared<test::Events>());
}

Reply export_to(AppState& state, const fs::path& target) {
  return call(state, "export_image",
              R"({"path":)" + json_arg(target.string()) + R"(,"steps":[],"onProgress":"__CHANNEL__:1"})",
              quiet_channel);
}

Reply batch_to(AppState& state, const fs::path& photo, const fs::path& output) {
  const Reply opened = call(state, "batch_open", R"({"path":)" + json_arg(photo.string()) + "}");
  if (opened.kind != Reply::Json) return opened;
  return call(state, "batch_save", R"({"output":)" + json_arg(output.string()) + R"(,"steps":[]})");
}

// The text of a reply that should be a JSON string.
std::string reply_string(const Reply& r) {
  if (r.kind != Reply::Json) return "error: " + r.text;
  return Json::parse(r.text).get<std::string>();
}

TEST(Saves, NamesOfUpTo255BytesAreSavedByEveryWriter) {
  std::string thai;  // 78 Thai letters, 234 bytes
  for (int i = 0; i < 78; ++i) thai += "\u0E01";
  const std::string stems[] = {thai, std::string(251, 'a')};  // with ".jpg": 238 and 255 bytes
  test::TempFolder dir;
  make_photo(dir / "p.jpg");
  auto state = new_app_state();
  ASSERT_EQ(call(*state, "open_image", R"({"path":)" + json_arg((dir / "p.jpg").string()) + "}").kind, Reply::Json);
  for (const std::string& stem : stems) {
    SCOPED_TRACE(stem.size());
    for (const char* sub : {"export", "batch", "text"}) fs::create_directories(dir / sub);
    // A killed save's temporary of the same name, unchanged for hours, goes with the next save.
    const fs::path exported = dir / "export" / (stem + ".jpg");
    const fs::path left = core::writing_name(exported.string(), "0123abcd");
    write_text(left, "left by a killed save");
    std::error_code ec;
    ASSERT_TRUE(fs::exists(left, ec)) << ec.message();
    fs::last_write_time(left, fs::file_time_type::clock::now() - std::chrono::hours(3));

    const Reply e = export_to(*state, exported);
    ASSERT_EQ(e.kind, Reply::Json) << e.text;
    EXPECT_TRUE(read_photo(exported.string())) << exported;
    EXPECT_FALSE(fs::exists(left, ec));

    const fs::path batched = dir / "batch" / (stem + ".jpg");
    EXPECT_EQ(reply_string(batch_to(*state, dir / "p.jpg", batched)), batched.string());
    EXPECT_TRUE(read_photo(batched.string())) << batched;

    const fs::path text = dir / "text" / (stem + ".txt");
    EXPECT_EQ(call(*state, "write_text_file", R"({"path":)" + json_arg(text.string()) + R"(,"text":"[1]"})").text,
              "null");
    EXPECT_EQ(read_text(text), "[1]");

    for (const char* sub : {"export", "batch", "text"}) {
      EXPECT_EQ(test::temporaries_in(dir / sub), std::vector<std::string>{}) << sub;
      fs::remove_all(dir / sub);
    }
  }
}

TEST(Saves, ABatchWhereTheFileSystemHasNoHardLinksReplacesNoName) {
  // As a plain FUSE pass-through, a network share or a phone answers: no no-replace rename, and
  // a hard link refused with its own error.
  for (const int link_error : {EROFS, EPERM, EOPNOTSUPP, ENOSYS}) {
    SCOPED_TRACE(std::strerror(link_error));
    test::TempFolder dir;
    make_photo(dir / "p.jpg");
    fs::create_directories(dir / "out");
    write_text(dir / "out" / "taken.jpg", "precious");
    auto state = new_app_state();
    core::test::FileSystemFaults faults({.rename_noreplace = EINVAL, .link = link_error, .fsync = 0});
    EXPECT_EQ(reply_string(batch_to(*state, dir / "p.jpg", dir / "out" / "p-lq.jpg")),
              (dir / "out" / "p-lq.jpg").string());
    const std::string first = read_text(dir / "out" / "p-lq.jpg");
    EXPECT_EQ(reply_string(batch_to(*state, dir / "p.jpg", dir / "out" / "p-lq.jpg")),
              (dir / "out" / "p-lq (2).jpg").string());
    EXPECT_EQ(reply_string(batch_to(*state, dir / "p.jpg", dir / "out" / "taken.jpg")),
              (dir / "out" / "taken (2).jpg").string());
    EXPECT_EQ(read_text(dir / "out" / "p-lq.jpg"), first);
    EXPECT_EQ(read_text(dir / "out" / "taken.jpg"), "precious");
    EXPECT_TRUE(read_photo((dir / "out" / "p-lq (2).jpg").string()));
    EXPECT_TRUE(read_photo((dir / "out" / "taken (2).jpg").string()));
    EXPECT_EQ(test::temporaries_in(dir / "out"), std::vector<std::string>{});
  }
}

TEST(Saves, NumberedBatchNamesAndTemporariesFitTheLimitTheFolderTells) {
  std::string thai;
  for (int i = 0; i < 83; ++i) thai += "\u0E01";
  struct Case {
    long told;  // the name limit the file system tells (0: the real one, 255)
    std::string name, numbered;
  };
  const Case cases[] = {
      // 255 bytes: the stem of the second name is cut to 247 bytes, inside a letter.
      {0, "aa" + thai + ".tif", "aa" + thai.substr(0, 243) + " (2).tif"},
      // FAT and exFAT tell 1530; they hold 255 characters, and this folder 255 bytes.
      {1530, thai.substr(0, 234) + ".jpg", thai.substr(0, 234) + " (2).jpg"},
      {40, thai.substr(0, 36) + ".jpg", thai.substr(0, 30) + " (2).jpg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.told);
    test::TempFolder dir;
    make_photo(dir / "p.jpg");
    fs::create_directories(dir / "out");
    auto state = new_app_state();
    core::test::FileSystemFaults faults({.rename_noreplace = 0, .link = 0, .fsync = 0, .name_max = c.told});
    const fs::path wanted = dir / "out" / c.name;
    EXPECT_EQ(reply_string(batch_to(*state, dir / "p.jpg", wanted)), wanted.string());
    EXPECT_EQ(reply_string(batch_to(*state, dir / "p.jpg", wanted)), (dir / "out" / c.numbered).string());
    EXPECT_TRUE(read_photo((dir / "out" / c.numbered).string()));
    ASSERT_EQ(call(*state, "open_image", R"({"path":)" + json_arg((dir / "p.jpg").string()) + "}").kind, Reply::Json);
    const Reply e = export_to(*state, dir / c.name);
    EXPECT_EQ(e.kind, Reply::Json) << e.text;
    EXPECT_TRUE(read_photo((dir / c.name).string()));
    EXPECT_EQ(test::temporaries_in(dir / "out"), std::vector<std::string>{});
    EXPECT_EQ(test::temporaries_in(dir.path()), std::vector<std::string>{});
  }
}

TEST(Batch, ListingLeavesSaveTemporariesOut) {
  test::TempFolder dir;
  for (const char* f : {"a.jpg", "a.lq-writing.0123abcd.jpg", "b.lq-writing.jpg", "c.lq-writing.x.png",
                        "handwriting.jpg", "rewriting.png", "writing-lq.tif"})
    write_text(dir / f, "x");
  auto list = batch_list_folder_task(dir.path().string());
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(*list, (std::vector<std::string>{(dir / "a.jpg").string(), (dir / "handwriting.jpg").string(),
                                             (dir / "rewriting.png").string(), (dir / "writing-lq.tif").string()}));
}

TEST(TextFiles, TheLimitHoldsWhileTheFileIsRead) {
  // A file whose size says nothing of what it holds, as a file still growing: the files of /proc
  // claim 0 bytes.
  const fs::path status = "/proc/self/status";
  ASSERT_EQ(fs::file_size(status), 0u);
  const Outcome cut = read_text_file_task(status.string(), 64);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), kTextFileTooLarge);
  const Outcome whole = read_text_file_task(status.string(), 1 << 20);
  ASSERT_TRUE(whole) << whole.error();
  // The limit itself: its own size is read, one byte more refused.
  test::TempFolder dir;
  write_text(dir / "t.txt", std::string(64, 'a'));
  const Outcome at = read_text_file_task((dir / "t.txt").string(), 64);
  ASSERT_TRUE(at) << at.error();
  EXPECT_EQ(std::get<JsonText>(*at).text, '"' + std::string(64, 'a') + '"');
  const Outcome over = read_text_file_task((dir / "t.txt").string(), 63);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), kTextFileTooLarge);
}

}  // namespace
}  // namespace lq::app

// Safe file access: writers of one target at once, permission bits of a replaced file, the text
// of a failed rename, names claimed only by finished files, and readers that never wait on a
// pipe or read a device.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "fixtures.h"
#include "lq/app/photo.h"

namespace lq::app {
namespace {
namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

std::expected<void, std::string> write_text_safely(const fs::path& path, const std::string& text,
                                                   const WritePlacement& placement = {}) {
  return write_file_safely(path.string(), [&](std::FILE* f) -> std::expected<void, std::string> {
    if (std::fwrite(text.data(), 1, text.size(), f) != text.size()) return std::unexpected(std::string("short write"));
    return {};
  }, placement);
}

TEST(SafeWrite, TemporaryNamesAreBesideTheTargetAndUnique) {
  EXPECT_EQ(writing_name("/a/b.tif", "0123abcd"), "/a/b.lq-writing.0123abcd.tif");
  EXPECT_EQ(writing_name("/a/b", "x"), "/a/b.lq-writing.x.");
  // A link or a folder at the old fixed temporary name is neither used nor followed.
  test::TempDir dir, elsewhere;
  fs::create_symlink(elsewhere / "victim", dir / "o.lq-writing.jpg");
  fs::create_directories(dir / "p.lq-writing.jpg" / "inner");
  ASSERT_TRUE(write_photo((dir / "o.jpg").string(), 2, 2, std::vector<std::uint16_t>(12, 5), 8, PhotoMeta{}));
  ASSERT_TRUE(write_photo((dir / "p.jpg").string(), 2, 2, std::vector<std::uint16_t>(12, 5), 8, PhotoMeta{}));
  EXPECT_FALSE(fs::exists(elsewhere / "victim"));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"o.jpg", "o.lq-writing.jpg", "p.jpg", "p.lq-writing.jpg"}));
}

TEST(SafeWrite, WritersOfOneTargetAtOnceEachSucceedAndLeaveOneWholeFile) {
  test::TempDir dir;
  const fs::path target = dir / "same.tif";
  constexpr int kWriters = 8;
  const std::uint32_t w = 300, h = 200;
  for (int round = 0; round < 3; ++round) {
    std::vector<std::future<std::expected<void, std::string>>> writers;
    for (int i = 0; i < kWriters; ++i)
      writers.push_back(std::async(std::launch::async, [&, i] {
        return write_photo(target.string(), w, h, std::vector<std::uint16_t>(std::size_t{w} * h * 3, static_cast<std::uint16_t>(1000 * (i + 1))),
                           16, PhotoMeta{});
      }));
    for (auto& f : writers) {
      auto r = f.get();
      EXPECT_TRUE(r) << r.error();
    }
    auto back = read_photo(target.string());
    ASSERT_TRUE(back) << back.error();
    const std::uint16_t v = back->image.pixels[0];
    EXPECT_EQ(v % 1000, 0);
    EXPECT_EQ(back->image.pixels, std::vector<std::uint16_t>(std::size_t{w} * h * 3, v));  // one writer's whole picture
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"same.tif"});
  }
}

TEST(SafeWrite, AReplacedFileKeepsItsPermissionBits) {
  test::TempDir dir;
  const mode_t old_mask = ::umask(022);
  for (const mode_t mode : {0600, 0640, 0664, 0755}) {
    const fs::path target = dir / ("m" + std::to_string(mode) + ".png");
    ASSERT_TRUE(write_photo(target.string(), 1, 1, {1, 2, 3}, 8, PhotoMeta{}));
    ASSERT_EQ(::chmod(target.c_str(), mode), 0);
    ASSERT_TRUE(write_photo(target.string(), 1, 1, {4, 5, 6}, 8, PhotoMeta{}));
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode) << target;
    ASSERT_TRUE(write_text_safely(target, "text"));
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode) << target;
  }
  // A new file gets the usual bits.
  ASSERT_TRUE(write_text_safely(dir / "new.txt", "x"));
  struct stat st {};
  ASSERT_EQ(::stat((dir / "new.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  ::umask(old_mask);
}

TEST(SafeWrite, AFailedRenameNamesTheTargetWhenAsked) {
  test::TempDir dir;
  const fs::path target = dir / "out.tif";
  fs::create_directories(target / "inner");
  auto plain = write_text_safely(target, "x");
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error(), "Is a directory");
  auto named = write_text_safely(target, "x", WritePlacement{.name_target = true, .claim = {}});
  ASSERT_FALSE(named);
  EXPECT_EQ(named.error(), "Could not write " + target.string() + ": Is a directory");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.tif"});
}

TEST(SafeWrite, ANewNameIsTakenOnlyByTheFinishedFile) {
  test::TempDir dir;
  const fs::path want = dir / "x.jpg";
  test::write_bytes(dir / "taken.jpg", {'o', 'l', 'd'});
  fs::create_directory(dir / "folder.jpg");
  fs::create_symlink(dir / "nowhere", dir / "dangling.jpg");
  for (const char* name : {"taken.jpg", "folder.jpg", "dangling.jpg"}) {
    WritePlacement placement;
    placement.claim = [&](const std::string& tmp) -> std::expected<void, std::string> {
      auto got = claim_new_name(tmp, (dir / name).string());
      if (!got) return std::unexpected(got.error());
      EXPECT_FALSE(*got) << name;
      if (*got) return {};
      return std::unexpected(std::string("taken"));
    };
    EXPECT_EQ(write_text_safely(dir / name, "new", placement).error(), "taken");
  }
  EXPECT_EQ(test::read_bytes(dir / "taken.jpg"), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
  // While the file is written, nothing is under the final name; then it is there, whole.
  WritePlacement placement;
  placement.claim = [&](const std::string& tmp) -> std::expected<void, std::string> {
    auto got = claim_new_name(tmp, want.string());
    if (!got || !*got) return std::unexpected(std::string("not claimed"));
    return {};
  };
  ASSERT_TRUE(write_file_safely(want.string(), [&](std::FILE* f) -> std::expected<void, std::string> {
    EXPECT_FALSE(fs::exists(fs::symlink_status(want)));
    std::fputs("whole", f);
    return {};
  }, placement));
  EXPECT_EQ(test::read_bytes(want), (std::vector<std::uint8_t>{'w', 'h', 'o', 'l', 'e'}));
  EXPECT_EQ(names_in(dir.path()),
            (std::vector<std::string>{"dangling.jpg", "folder.jpg", "taken.jpg", "x.jpg"}));
}

TEST(SafeRead, OnlyRegularFilesAreReadAndNothingWaits) {
  test::TempDir dir;
  const fs::path fifo = dir / "pipe.jpg";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(dir / "folder.png");
  fs::create_symlink("/dev/zero", dir / "zero.tif");
  const std::pair<std::string, std::string> cases[] = {
      {fifo.string(), "Not a regular file"},
      {(dir / "zero.tif").string(), "Not a regular file"},
      {(dir / "folder.png").string(), "Is a directory"},
  };
  for (const auto& [path, text] : cases) {
    for (const bool rgba8 : {false, true}) {
      auto reading = std::async(std::launch::async, [&, rgba8]() -> std::string {
        if (rgba8) return read_rgba8_file(path).error();
        return read_photo(path).error();
      });
      // A generous limit for a loaded machine: a refusal comes at once, a blocked reader never.
      if (reading.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        // Let a reader stuck in open() go before failing.
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
        ADD_FAILURE() << path << " kept the reader waiting";
      }
      EXPECT_EQ(reading.get(), text) << path;
    }
  }
}

}  // namespace
}  // namespace lq::app

// Photo files through the file families: the photo writers' temporaries of their own (never a
// link or a folder at an old fixed name), several writers of one photo at once, a failed flush,
// permission bits of a replaced photo, and photo readers that never wait on a pipe or read a
// device. The families themselves are tested beside them in lq-core.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <barrier>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <set>

#include "files/folder.h"
#include "files/fs_faults.h"
#include "fixtures.h"
#include "lq/app/photo.h"

namespace lq::app {
namespace {
namespace fs = std::filesystem;

using core::test::names_in;
using core::test::temporaries_in;

TEST(PhotoFiles, ALinkOrAFolderAtAnOldTemporaryNameIsNeitherUsedNorFollowed) {
  // A link or a folder at the old fixed temporary name is neither used nor followed.
  test::TempDir dir, elsewhere;
  fs::create_symlink(elsewhere / "victim", dir / "o.lq-writing.jpg");
  fs::create_directories(dir / "p.lq-writing.jpg" / "inner");
  ASSERT_TRUE(write_photo((dir / "o.jpg").string(), 2, 2, std::vector<std::uint16_t>(12, 5), 8, PhotoMeta{}));
  ASSERT_TRUE(write_photo((dir / "p.jpg").string(), 2, 2, std::vector<std::uint16_t>(12, 5), 8, PhotoMeta{}));
  EXPECT_FALSE(fs::exists(elsewhere / "victim"));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"o.jpg", "o.lq-writing.jpg", "p.jpg", "p.lq-writing.jpg"}));
}

TEST(PhotoFiles, WritersOfOneTargetAtOnceEachSucceedAndLeaveOneWholeFile) {
  test::TempDir dir;
  const fs::path target = dir / "same.tif";
  constexpr int kWriters = 8;
  const std::uint32_t w = 300, h = 200;
  for (int round = 0; round < 2; ++round) {
    // Every writer is held once its temporary exists, until all of them have one: they overlap
    // whatever the machine's timing.
    std::vector<std::string> during;
    std::barrier all_writing(kWriters, [&]() noexcept { during = temporaries_in(dir.path()); });
    std::vector<std::future<std::expected<void, std::string>>> writers;
    for (int i = 0; i < kWriters; ++i)
      writers.push_back(std::async(std::launch::async, [&, i] {
        bool arrived = false;
        const RowsReadyFn ready = [&](std::size_t) {
          if (!std::exchange(arrived, true)) all_writing.arrive_and_wait();
          return true;
        };
        std::vector<std::uint16_t> pixels(std::size_t{w} * h * 3, static_cast<std::uint16_t>(1000 * (i + 1)));
        auto written = write_photo_as_rows_arrive(target.string(), w, h, pixels, 16, PhotoMeta{}, ready);
        if (!arrived) all_writing.arrive_and_drop();  // a writer that failed early holds no one up
        return written;
      }));
    for (auto& f : writers) {
      auto r = f.get();
      EXPECT_TRUE(r) << r.error();
    }
    EXPECT_EQ(std::set<std::string>(during.begin(), during.end()).size(), std::size_t{kWriters});
    auto back = read_photo(target.string());
    ASSERT_TRUE(back) << back.error();
    const std::uint16_t v = back->image.pixels[0];
    EXPECT_EQ(v % 1000, 0);
    EXPECT_EQ(back->image.pixels, std::vector<std::uint16_t>(std::size_t{w} * h * 3, v));  // one writer's whole picture
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"same.tif"});
  }
}

TEST(PhotoFiles, AFailedFlushToDiskFailsTheWrite) {
  // A failed flush fails the write: the old file stays, the temporary goes.
  test::TempDir dir;
  const fs::path photo = dir / "p.png";
  const auto write_photo_file = [&] { return write_photo(photo.string(), 1, 1, {1, 2, 3}, 8, PhotoMeta{}); };
  ASSERT_TRUE(write_photo_file());
  const auto old_photo = test::read_bytes(photo);
  {
    core::test::FileSystemFaults faults({.rename_noreplace = 0, .link = 0, .fsync = EIO});
    auto written = write_photo_file();
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), std::strerror(EIO));
    EXPECT_EQ(faults.flushes().size(), 1u);
  }
  EXPECT_EQ(test::read_bytes(photo), old_photo);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"p.png"}));
}

TEST(PhotoFiles, AReplacedPhotoKeepsItsPermissionBits) {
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
  }
  ::umask(old_mask);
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

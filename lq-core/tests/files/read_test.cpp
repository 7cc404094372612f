// The read family: only regular files, never more than the caller's cap (by the size a file tells
// and while it is read), never waiting on a pipe; its errors name the file read.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <future>

#include "files/folder.h"
#include "lq/core/files/read.h"

namespace lq::core {
namespace {
namespace fs = std::filesystem;

std::string failure(const std::expected<std::string, FileError>& read) {
  if (read) return "read " + std::to_string(read->size()) + " bytes";
  return read.error().message();
}

TEST(ReadFile, ReadsWholeRegularFilesUpToTheCap) {
  test::TempDir dir;
  test::write_bytes(dir / "ten.txt", {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'});
  test::write_bytes(dir / "empty.txt", {});
  EXPECT_EQ(read_file((dir / "ten.txt").string(), 10).value_or("?"), "0123456789");
  EXPECT_EQ(read_file((dir / "empty.txt").string(), 0).value_or("?"), "");
  const auto over = read_file((dir / "ten.txt").string(), 9);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, FileError::Kind::TooLarge);
  EXPECT_EQ(over.error().text, "File too large");
  // A file that tells no size (as those of /proc) is held to the cap while it is read.
  const auto status = read_file("/proc/self/status", 64);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().kind, FileError::Kind::TooLarge);
  EXPECT_TRUE(read_file("/proc/self/status", 1 << 20).value_or("").starts_with("Name:"));
}

TEST(ReadFile, RefusesWhatIsNotARegularFileWithoutWaiting) {
  test::TempDir dir;
  const fs::path fifo = dir / "pipe.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string path;
    FileError::Kind kind;
    std::string text;
  } cases[] = {
      {fifo.string(), FileError::Kind::NotRegular, "Not a regular file"},
      {"/dev/null", FileError::Kind::NotRegular, "Not a regular file"},
      {dir.path().string(), FileError::Kind::NotRegular, "Is a directory"},
      {(dir / "missing").string(), FileError::Kind::Open, "No such file or directory"},
      {(dir / "ten.txt").string() + std::string(1, '\0') + "x", FileError::Kind::Open, "Invalid argument"},
  };
  for (const auto& c : cases) {
    // A pipe with no writer would hold a blocking open for ever.
    auto read = std::async(std::launch::async, [&] { return read_file(c.path, 1 << 20); });
    ASSERT_EQ(read.wait_for(std::chrono::seconds(10)), std::future_status::ready) << c.path;
    const auto got = read.get();
    ASSERT_FALSE(got) << c.path;
    EXPECT_EQ(got.error().kind, c.kind) << c.path;
    EXPECT_EQ(got.error().text, c.text) << c.path;
    EXPECT_EQ(got.error().path, c.path);
    EXPECT_EQ(got.error().message(), c.text) << c.path;
    const auto opened = open_regular_file(c.path);
    EXPECT_EQ(opened ? std::string("opened") : opened.error().message(), c.text) << c.path;
    EXPECT_EQ(failure(read_file_head(c.path, 4)), c.text) << c.path;
    const auto tail = read_file_tail(c.path, 4);
    EXPECT_EQ(tail ? std::string("read") : tail.error().text, c.text) << c.path;
  }
}

TEST(ReadFile, ReadsTheFirstOrTheLastBytes) {
  test::TempDir dir;
  test::write_bytes(dir / "ten.txt", {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'});
  const std::string ten = (dir / "ten.txt").string();
  EXPECT_EQ(read_file_head(ten, 4).value_or("?"), "0123");
  EXPECT_EQ(read_file_head(ten, 40).value_or("?"), "0123456789");
  const auto cut = read_file_tail(ten, 4);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->bytes, "6789");
  EXPECT_TRUE(cut->cut);
  const auto whole = read_file_tail(ten, 10);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->bytes, "0123456789");
  EXPECT_FALSE(whole->cut);
}

}  // namespace
}  // namespace lq::core

// The write family: temporaries of one's own (unique, never shared, fitting the folder's name
// limit, flushed to disk before they take the name), writers of one target at once, permission
// bits of a replaced file, the text of a failed rename, names taken only by finished files on
// every kind of file system, temporaries left by killed writers, and writers of a fixed name
// taking turns through its lock file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <regex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "files/folder.h"
#include "files/fs_faults.h"
#include "files/lock_deadline.h"
#include "lq/core/files/write.h"
#include "lq/testing/expected.h"

namespace lq::core {
namespace {
namespace fs = std::filesystem;
using test::LockDeadline;
using test::names_in;
using test::read_text;
using test::temporaries_in;

std::expected<void, FileError> write_text_safely(const fs::path& path, const std::string& text,
                                                 const WritePlacement& placement = {}) {
  return write_file_safely(
      path.string(),
      [&](std::FILE* f) -> std::expected<void, std::string> {
        if (std::fwrite(text.data(), 1, text.size(), f) != text.size())
          return std::unexpected(std::string("short write"));
        return {};
      },
      placement);
}

// The file's name as the process sees it now.
std::string name_of(std::FILE* f) { return fs::read_symlink("/proc/self/fd/" + std::to_string(::fileno(f))).string(); }

TEST(SafeWrite, TemporaryNamesAreBesideTheTargetAndUnique) {
  EXPECT_EQ(writing_name("/a/b.tif", "0123abcd"), "/a/b.lq-writing.0123abcd.tif");
  EXPECT_EQ(writing_name("/a/b", "x"), "/a/b.lq-writing.x.");
  // The temporaries that writes really use: beside the target, and a new one each time.
  test::TempDir dir;
  const fs::path target = dir / "o.jpg";
  const std::regex shape(
      std::regex_replace(fs::canonical(dir.path()).string(), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
      R"(/o\.lq-writing\.[0-9a-f]{8}\.jpg)");
  std::set<std::string> used;
  constexpr int kWrites = 64;
  for (int i = 0; i < kWrites; ++i)
    ASSERT_TRUE(write_file_safely(target.string(), [&](std::FILE* f) -> std::expected<void, std::string> {
      const std::string name = name_of(f);
      EXPECT_TRUE(std::regex_match(name, shape)) << name;
      used.insert(name);
      return {};
    }));
  EXPECT_EQ(used.size(), std::size_t{kWrites});
  // A link or a folder at the old fixed temporary name is neither used nor followed.
  test::TempDir elsewhere;
  fs::create_symlink(elsewhere / "victim", dir / "o.lq-writing.jpg");
  fs::create_directories(dir / "p.lq-writing.jpg" / "inner");
  ASSERT_TRUE(write_bytes_safely((dir / "o.jpg").string(), "o"));
  ASSERT_TRUE(write_bytes_safely((dir / "p.jpg").string(), "p"));
  EXPECT_FALSE(fs::exists(elsewhere / "victim"));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"o.jpg", "o.lq-writing.jpg", "p.jpg", "p.lq-writing.jpg"}));
}

TEST(SafeWrite, OnlyNamesHoldingTheTemporaryMarkAreTemporaries) {
  const struct {
    std::string name;
    bool temporary;
  } cases[] = {
      {fs::path(writing_name("/a/b.jpg", "0123abcd")).filename(), true},
      {fs::path(writing_name("/a/user-presets.json.tmp", "89abcdef")).filename(), true},
      {fs::path(writing_name("/a/" + std::string(300, 'x') + ".tif", "fedcba98")).filename(), true},
      {"b.lq-writing.jpg", true},  // a writer's of an older version
      {"handwriting.jpg", false},
      {"writing.png", false},
      {"rewriting.tif", false},
      {"my-lq-writing.jpeg", false},
      {"notes.lq-writing", false},
      {"b.lq_writing.0123abcd.jpg", false},
      {"settings.json.writing", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_writing_temporary(c.name), c.temporary) << c.name;
}

// While alive, the unique parts of temporary names come from `source`.
class UniqueParts {
 public:
  explicit UniqueParts(detail::UniquePartSource source) : old_(detail::replace_unique_part_source(source)) {}
  ~UniqueParts() { detail::replace_unique_part_source(old_); }
  UniqueParts(const UniqueParts&) = delete;
  UniqueParts& operator=(const UniqueParts&) = delete;

 private:
  detail::UniquePartSource old_;
};

// Not hexadecimal, so that no writer takes a file there for one of its own left behind.
constexpr const char* kOccupied = "occupied";
std::atomic<int> g_parts_given{0};
std::string occupied_first() {
  if (g_parts_given++ == 0) return kOccupied;
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", 0x5eed0000u + static_cast<unsigned>(g_parts_given.load()));
  return hex;
}
std::string always_occupied() { return kOccupied; }

TEST(SafeWrite, AFileAtTheTemporaryNameIsNeverShared) {
  test::TempDir dir;
  const fs::path target = dir / "t.txt";
  const fs::path other = dir / (std::string("t.lq-writing.") + kOccupied + ".txt");
  test::write_bytes(target, {'o', 'l', 'd'});
  const std::vector<std::uint8_t> theirs = {'t', 'h', 'e', 'i', 'r', 's', '!', '!'};
  test::write_bytes(other, theirs);
  {
    // The name meets once: the writer takes another.
    g_parts_given = 0;
    UniqueParts parts(&occupied_first);
    auto written = write_text_safely(target, "new");
    ASSERT_TRUE(written) << written.error().message();
  }
  EXPECT_EQ(test::read_bytes(target), (std::vector<std::uint8_t>{'n', 'e', 'w'}));
  EXPECT_EQ(test::read_bytes(other), theirs);
  {
    // It meets every time: the write fails and changes nothing.
    UniqueParts parts(&always_occupied);
    auto written = write_text_safely(target, "newer");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message(), std::strerror(EEXIST));
  }
  EXPECT_EQ(test::read_bytes(target), (std::vector<std::uint8_t>{'n', 'e', 'w'}));
  EXPECT_EQ(test::read_bytes(other), theirs);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"t.lq-writing.occupied.txt", "t.txt"}));
}

TEST(SafeWrite, TheWholeTemporaryIsFlushedToDiskBeforeItTakesTheName) {
  test::TempDir dir;
  const fs::path text = dir / "t.txt";
  ASSERT_TRUE(write_text_safely(text, "old"));
  {
    test::FileSystemFaults watch({});
    ASSERT_TRUE(write_text_safely(text, "new text"));
    const auto flushes = watch.flushes();
    ASSERT_EQ(flushes.size(), 1u);
    // Flushed under the temporary's name, so before the rename, and whole.
    EXPECT_EQ(fs::path(flushes[0].path).parent_path(), fs::canonical(dir.path()));
    EXPECT_TRUE(fs::path(flushes[0].path).filename().string().starts_with("t.lq-writing.")) << flushes[0].path;
    EXPECT_EQ(flushes[0].size, 8);
  }
  // A failed flush fails the write: the old file stays, the temporary goes.
  {
    test::FileSystemFaults faults({.rename_noreplace = 0, .link = 0, .fsync = EIO});
    auto written = write_text_safely(text, "newer");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message(), std::strerror(EIO));
    EXPECT_EQ(faults.flushes().size(), 1u);
  }
  EXPECT_EQ(test::read_bytes(text), (std::vector<std::uint8_t>{'n', 'e', 'w', ' ', 't', 'e', 'x', 't'}));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"t.txt"}));
}

TEST(SafeWrite, TemporariesFitTheFolderNameLimit) {
  // 78 Thai letters of three bytes each.
  std::string thai;
  for (int i = 0; i < 78; ++i) thai += "\u0E01";
  const std::string long_ascii(251, 'a');
  struct Case {
    std::string target;
    std::string stem;  // the stem part of the temporary
    std::string ext;
  };
  const Case cases[] = {
      {thai + ".jpg", thai.substr(0, 231), "jpg"},              // 238 bytes: 255 - 24 left for the stem
      {long_ascii + ".jpg", long_ascii.substr(0, 231), "jpg"},  // 255 bytes
      {thai + ".json", thai.substr(0, 228), "json"},            // 230 bytes of room end inside a letter
      {"short.tif", "short", "tif"},
      {"x." + std::string(240, 'e'), "", std::string(234, 'e')},  // the extension alone is too long
  };
  for (const Case& c : cases) {
    const std::string name = fs::path(writing_name("/f/" + c.target, "0123abcd", 255)).filename().string();
    EXPECT_EQ(name, c.stem + ".lq-writing.0123abcd." + c.ext) << c.target;
    EXPECT_LE(name.size(), 255u);
  }
  // A smaller limit of another file system.
  EXPECT_EQ(writing_name("/f/abcdefgh.jpg", "0123abcd", 30), "/f/abcdef.lq-writing.0123abcd.jpg");
}

TEST(SafeWrite, TheFolderIsAskedForItsNameLimitAndAtMost255Taken) {
  std::string thai;
  for (int i = 0; i < 78; ++i) thai += "\u0E01";
  test::TempDir dir;
  struct Case {
    long told;  // what the file system tells
    std::size_t taken;
    std::string target;
    std::string temporary_stem;
  };
  const Case cases[] = {
      {1530, 255, thai + ".jpg", thai.substr(0, 231)},            // FAT and exFAT count bytes of UTF-16 units
      {40, 40, thai.substr(0, 30) + ".jpg", thai.substr(0, 15)},  // 16 bytes of room end inside a letter
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.told);
    test::FileSystemFaults faults({.rename_noreplace = 0, .link = 0, .fsync = 0, .name_max = c.told});
    EXPECT_EQ(folder_name_limit(dir.path().string()), c.taken);
    ASSERT_TRUE(write_text_safely(dir / c.target, "x"));
    const auto flushes = faults.flushes();
    ASSERT_EQ(flushes.size(), 1u);
    const std::string temporary = fs::path(flushes[0].path).filename().string();
    EXPECT_TRUE(temporary.starts_with(c.temporary_stem + ".lq-writing.")) << temporary;
    EXPECT_EQ(temporary.size(), c.temporary_stem.size() + 24);
  }
}

TEST(SafeWrite, NumberedNamesFitTheNameLimit) {
  std::string thai;
  for (int i = 0; i < 83; ++i) thai += "\u0E01";
  const std::string longest = "aa" + thai + ".tif";  // 255 bytes
  struct Case {
    std::string path;
    std::uint32_t number;
    std::size_t name_max;
    std::string want;
  };
  const Case cases[] = {
      {"/f/a.tif", 2, 255, "/f/a (2).tif"},
      {"/f/plain", 3, 255, "/f/plain (3)"},
      {"/f/.png", 2, 255, "/f/.png (2)"},
      {"/f/" + longest, 2, 255, "/f/aa" + thai.substr(0, 243) + " (2).tif"},  // 247 bytes of room end inside a letter
      {"/f/abcdefghij.jpg", 12, 16, "/f/abcdefg (12).jpg"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(numbered_name(c.path, c.number, c.name_max), c.want) << c.path;
    EXPECT_LE(fs::path(numbered_name(c.path, c.number, c.name_max)).filename().string().size(), c.name_max);
  }
}

// A file at `path` held locked, as a live writer holds its temporary.
class Held {
 public:
  explicit Held(const fs::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    locked_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
  }
  ~Held() {
    if (fd_ >= 0) ::close(fd_);
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  bool locked() const { return locked_; }

 private:
  int fd_;
  bool locked_ = false;
};

// Sets the modification time of `path` (not following a link) `age` back.
void make_old(const fs::path& path, std::chrono::seconds age) {
  const timespec times[2] = {{::time(nullptr) - age.count(), 0}, {::time(nullptr) - age.count(), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(SafeWrite, TemporariesOfKilledWritersGoAndLiveOnesStay) {
  test::TempDir dir, elsewhere;
  const std::vector<std::uint8_t> x = {'x'};
  for (const char* name : {"x.lq-writing.0123abcd.jpg",  // a killed writer's
                           "x.lq-writing.89abcdef.jpg",  // a live writer's (locked below)
                           "x.lq-writing.0123abcd.png", "y.lq-writing.0123abcd.jpg", "xx.lq-writing.0123abcd.jpg",
                           "x.lq-writing.0123ABCD.jpg", "x.lq-writing.0123abcde.jpg", "x.lq-writing.jpg"})
    test::write_bytes(dir / name, x);
  test::write_bytes(elsewhere / "victim", x);
  fs::create_symlink(elsewhere / "victim", dir / "x.lq-writing.fedcba98.jpg");
  fs::create_directories(dir / "x.lq-writing.76543210.jpg");
  // All of them unchanged for long, but for a live writer's on another machine sharing the
  // folder: its lock does not reach here, yet it is written to all the while.
  for (const std::string& name : names_in(dir.path())) make_old(dir / name, std::chrono::hours(2));
  test::write_bytes(dir / "x.lq-writing.2468ace0.jpg", x);
  make_old(dir / "x.lq-writing.2468ace0.jpg", std::chrono::minutes(50));
  std::vector<std::string> kept = names_in(dir.path());
  std::erase(kept, "x.lq-writing.0123abcd.jpg");
  kept.push_back("x.jpg");
  std::sort(kept.begin(), kept.end());
  const auto write_x = [&] { return write_bytes_safely((dir / "x.jpg").string(), "x"); };
  {
    Held live(dir / "x.lq-writing.89abcdef.jpg");
    ASSERT_TRUE(live.locked());
    ASSERT_TRUE(write_x());
    EXPECT_EQ(names_in(dir.path()), kept);
  }
  EXPECT_EQ(test::read_bytes(elsewhere / "victim"), x);
  // Once its writer is gone, the next write of the same target takes it too; the other
  // machine's goes only once it has not changed for an hour.
  ASSERT_TRUE(write_x());
  std::erase(kept, "x.lq-writing.89abcdef.jpg");
  EXPECT_EQ(names_in(dir.path()), kept);
  make_old(dir / "x.lq-writing.2468ace0.jpg", std::chrono::minutes(61));
  ASSERT_TRUE(write_x());
  std::erase(kept, "x.lq-writing.2468ace0.jpg");
  EXPECT_EQ(names_in(dir.path()), kept);
}

// The program's end is for the whole process: a test of it runs `body` in a child of its own, which
// answers with the number of the first step that went wrong (0 when none did); -1 when the child
// could not run or did not exit. A step that fails leaves at once (_exit), not waiting for the
// writers it leaves behind.
int step_failed_in_child(const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) ::_exit(body());
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Whether the write of `path` failed as the program's end makes it fail: the system's text for
// ECANCELED, about `path`.
bool cancelled(const std::expected<void, FileError>& written, const fs::path& path) {
  return !written && written.error().path == path.string() && written.error().message() == std::strerror(ECANCELED);
}

// The placement of a photo that takes a new name, as a batch takes it: the writer's text when the
// name cannot be taken, "taken" when another file has it.
WritePlacement under_a_new_name(const fs::path& photo) {
  WritePlacement placement;
  placement.place = [photo](const std::string& temporary) -> std::expected<void, std::string> {
    auto taken = take_free_name(temporary, photo.string());
    if (!taken) return std::unexpected(taken.error().message());
    if (!*taken) return std::unexpected(std::string("taken"));
    return {};
  };
  return placement;
}

// How long a test waits for what takes a moment: reached only when it waits for something that
// never comes (a writer held up by another's call), and the test then fails rather than hangs.
constexpr auto kNeverWithin = std::chrono::seconds(20);

TEST(SafeWrite, TheProgramsEndRemovesTheTemporariesBeingWrittenAndNoWriteMakesOneAfter) {
  test::TempDir dir;
  const fs::path old_target = dir / "old.jpg", new_target = dir / "new.jpg", done = dir / "done.jpg";
  test::write_text(old_target, "old");
  const int failed_step = step_failed_in_child([&] {
    if (!write_text_safely(done, "whole")) ::_exit(1);
    // Two writes under way as the program ends, held in their data: one over a file, one that
    // takes a new name as the batch does.
    std::atomic<int> writing{0};
    std::atomic<bool> ended{false};
    const auto held_write = [&](std::FILE* f) -> std::expected<void, std::string> {
      std::fputs("part", f);
      std::fflush(f);
      ++writing;
      while (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::fputs(" and the rest", f);
      return {};
    };
    WritePlacement new_name;
    new_name.place = [&](const std::string& temporary) -> std::expected<void, std::string> {
      auto taken = take_free_name(temporary, new_target.string());
      if (!taken || !*taken) return std::unexpected(std::string("not placed"));
      return {};
    };
    auto over = std::async(std::launch::async, [&] { return write_file_safely(old_target.string(), held_write); });
    auto placed = std::async(std::launch::async,
                             [&] { return write_file_safely(new_target.string(), held_write, new_name); });
    // A write that fails before its data (no temporary made) never counts: step 6 after 60 s.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (writing < 2)
      if (std::chrono::steady_clock::now() > deadline) ::_exit(6);
      else std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (temporaries_in(dir.path()).size() != 2) ::_exit(2);
    remove_own_temporaries();
    if (!temporaries_in(dir.path()).empty()) ::_exit(3);
    ended = true;
    if (over.get() || placed.get()) ::_exit(4);
    if (!cancelled(write_text_safely(old_target, "after"), old_target)) ::_exit(5);
    return 0;
  });
  EXPECT_EQ(failed_step, 0);
  // Only whole files: the one written before the end, and the one the unfinished write left alone.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"done.jpg", "old.jpg"}));
  EXPECT_EQ(read_text(old_target), "old");
  EXPECT_EQ(read_text(done), "whole");
}

TEST(SafeWrite, AStalledCreateHoldsUpNeitherAnotherWriteNorTheEnd) {
  // A share that stalls as a write makes its temporary there (the call held before the file is
  // made, or once it is made and before the call returns): another write, and the program's end,
  // go on meanwhile. Once the share answers, the stalled write removes what it made and fails.
  for (const bool after : {false, true}) {
    SCOPED_TRACE(after ? "stalled once made" : "stalled before it is made");
    test::TempDir dir;
    const fs::path slow = dir / "slow.txt", quick = dir / "quick.txt";
    test::write_text(slow, "old");
    const int failed_step = step_failed_in_child([&] {
      test::FileSystemFaults faults({});
      faults.stall(test::FileChange::Kind::Create, "slow.lq-writing.", after);
      auto stalled = std::async(std::launch::async, [&] { return write_text_safely(slow, "new"); });
      if (!faults.stalled(1, kNeverWithin)) ::_exit(1);
      auto other = std::async(std::launch::async, [&] { return write_text_safely(quick, "quick"); });
      if (other.wait_for(kNeverWithin) != std::future_status::ready || !other.get()) ::_exit(2);
      auto end = std::async(std::launch::async, [] { remove_own_temporaries(); });
      if (end.wait_for(kNeverWithin) != std::future_status::ready) ::_exit(3);
      if (stalled.wait_for(std::chrono::seconds(0)) == std::future_status::ready) ::_exit(4);
      faults.release_stalled();
      if (!cancelled(stalled.get(), slow)) ::_exit(5);
      return 0;
    });
    EXPECT_EQ(failed_step, 0);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"quick.txt", "slow.txt"}));
    EXPECT_EQ(read_text(slow), "old");
    EXPECT_EQ(read_text(quick), "quick");
  }
}

TEST(SafeWrite, TheEndRemovesAPlaceholderUnderANewNameWhileItIsStillEmpty) {
  // Without a no-replace rename or hard links, an empty file made exclusively holds the new name
  // until the finished file is renamed over it. The program ends while that file system stalls:
  // what is under the photo's name as the end returns is what the program leaves.
  using enum test::FileChange::Kind;
  struct Case {
    const char* when;
    test::FileChange::Kind stalled;
    bool after;
    // What stands under the photo's name as the end returns (none: nothing). A create whose call
    // has not returned is one the end cannot know of; a placeholder whose writer is already
    // renaming its finished file over it is that writer's, so that the end never removes a finished
    // photo. Either way the writer removes it once its call returns, and fails.
    const char* at_end;
    // Whether the finished file has the name in the end (the write succeeds).
    bool placed;
  };
  const Case cases[] = {
      {"as the placeholder is made", Create, false, nullptr, false},
      {"once the placeholder is made, before its create returns", Create, true, "", false},
      {"as the finished file is renamed over the placeholder", Name, false, "", false},
      {"once the finished file has replaced the placeholder", Name, true, "pixels", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    test::TempDir dir;
    const fs::path photo = dir / "photo.jpg";
    const int failed_step = step_failed_in_child([&] {
      test::FileSystemFaults faults({.rename_noreplace = EINVAL, .link = EPERM, .fsync = 0});
      faults.stall(c.stalled, photo.string(), c.after);
      auto writing = std::async(std::launch::async,
                                [&] { return write_text_safely(photo, "pixels", under_a_new_name(photo)); });
      if (!faults.stalled(1, kNeverWithin)) ::_exit(1);
      remove_own_temporaries();
      const bool there = fs::exists(fs::symlink_status(photo));
      if (there != (c.at_end != nullptr)) ::_exit(2);
      if (there && read_text(photo) != c.at_end) ::_exit(3);
      if (!temporaries_in(dir.path()).empty()) ::_exit(4);
      faults.release_stalled();
      const auto written = writing.get();
      if (c.placed ? !written : !cancelled(written, photo)) ::_exit(5);
      return 0;
    });
    EXPECT_EQ(failed_step, 0);
    EXPECT_EQ(names_in(dir.path()), c.placed ? std::vector<std::string>{"photo.jpg"} : std::vector<std::string>{});
    if (c.placed) {
      EXPECT_EQ(read_text(photo), "pixels");
    }
  }
}

TEST(SafeWrite, AWriteStartedAfterTheEndMakesNothingNotEvenItsLockFile) {
  test::TempDir dir;
  const fs::path target = dir / "settings.json";
  const int failed_step = step_failed_in_child([&] {
    test::FileSystemFaults faults({});
    std::atomic<int> changes{0};
    faults.on_change([&](const test::FileChange&) { return ++changes, 0; });
    remove_own_temporaries();
    if (!cancelled(write_bytes_safely(target.string(), "{}"), target)) return 1;
    if (!cancelled(write_bytes_safely(target.string(), "{}", LockFile{.name = lock_name(target.string())}), target))
      return 2;
    return changes.load() == 0 ? 0 : 3;
  });
  EXPECT_EQ(failed_step, 0);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{});
}

TEST(SafeWrite, TheEndCanWaitForEveryWriteUnderWayToEndItsOwnWay) {
  // A write whose create on a share has made the file and not returned yet is one the end cannot
  // know of: the end waits for it, and once the call returns the write removes what it made.
  for (const bool after : {false, true}) {
    SCOPED_TRACE(after ? "stalled once made" : "stalled before it is made");
    test::TempDir dir;
    const fs::path slow = dir / "slow.jpg";
    const int failed_step = step_failed_in_child([&] {
      test::FileSystemFaults faults({});
      faults.stall(test::FileChange::Kind::Create, "slow.lq-writing.", after);
      auto stalled = std::async(std::launch::async, [&] { return write_text_safely(slow, "pixels"); });
      // Whichever step fails, the share answers before the stalled write is waited for.
      const struct Release {
        test::FileSystemFaults& faults;
        ~Release() { faults.release_stalled(); }
      } release{faults};
      if (!faults.stalled(1, kNeverWithin)) return 1;
      remove_own_temporaries();
      const auto soon = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
      if (wait_for_own_writes(soon)) return 2;
      faults.release_stalled();
      if (!wait_for_own_writes(std::chrono::steady_clock::now() + kNeverWithin)) return 3;
      // What is left as the last write ends is what a process that leaves now leaves.
      if (!names_in(dir.path()).empty()) return 4;
      return cancelled(stalled.get(), slow) ? 0 : 5;
    });
    EXPECT_EQ(failed_step, 0);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{});
  }
}

TEST(SafeWrite, TheEndAndAWriterMeetingAtAPlaceholderNeverLoseAFinishedPhotoNorLeaveAnEmptyOne) {
  // Without a no-replace rename or hard links, a placeholder holds the photo's name until the
  // finished file is renamed over it. The end begins once the placeholder is made and before its
  // writer takes it back from the end; the end looks at it, and only once the writer has gone on
  // does the end remove it. The writer must leave it to the end (its write fails), so that the end
  // removes no finished photo and leaves no empty one. The end's removal of the finished temporary
  // is refused by the share, so that the writer could still rename it, whichever file the end takes
  // first.
  test::TempDir dir;
  const fs::path photo = dir / "photo.jpg";
  const int failed_step = step_failed_in_child([&] {
    test::FileSystemFaults faults({.rename_noreplace = EINVAL, .link = EPERM, .fsync = 0});
    const std::thread::id writer = std::this_thread::get_id();
    std::atomic<std::thread::id> ender{};
    std::atomic<bool> ended{false}, looked{false}, written{false};
    std::thread end;
    const auto until = [](const std::atomic<bool>& a, const std::atomic<bool>& b) {
      const auto deadline = std::chrono::steady_clock::now() + kNeverWithin;
      while (!a.load() && !b.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    faults.after_name_look(photo.string(), [&] {
      const auto me = std::this_thread::get_id();
      if (me == writer && !end.joinable()) {
        end = std::thread([&] {
          ender = std::this_thread::get_id();
          remove_own_temporaries();
          ended = true;
        });
        until(looked, ended);
      } else if (me == ender.load() && !written.load()) {
        looked = true;
        until(written, written);
      }
    });
    faults.on_change([&](const test::FileChange& change) {
      const bool the_ends = std::this_thread::get_id() == ender.load();
      return the_ends && change.kind == test::FileChange::Kind::Remove && is_writing_temporary(change.path) ? EBUSY : 0;
    });
    const auto result = write_text_safely(photo, "pixels", under_a_new_name(photo));
    written = true;
    if (!end.joinable()) return 1;
    end.join();
    if (result && !fs::exists(photo)) return 2;  // a photo said written, then removed
    return cancelled(result, photo) ? 0 : 3;
  });
  EXPECT_EQ(failed_step, 0);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{});
}

TEST(SafeWrite, AWriteLongerThanTheHourKeepsItsTemporaryFromTheNextWriter) {
  // The writer holds its own temporary locked: however long it has gone unchanged, the next
  // writer of the target does not take it for a killed writer's.
  test::TempDir dir;
  const fs::path target = dir / "long.txt";
  auto written = write_file_safely(target.string(), [&](std::FILE* f) -> std::expected<void, std::string> {
    std::fputs("first", f);
    std::fflush(f);
    make_old(name_of(f), std::chrono::hours(2));
    auto next = write_text_safely(target, "second");
    EXPECT_TRUE(next) << next.error().message();
    return {};
  });
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(test::read_bytes(target), (std::vector<std::uint8_t>{'f', 'i', 'r', 's', 't'}));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"long.txt"});
}

TEST(SafeWrite, ATemporaryTakenFromItsWriterFailsTheWriteWithTheTargetNamed) {
  // As a writer on another machine sharing the folder may take it: the write fails, the target
  // stays as it was, and the message says which file could not be written.
  test::TempDir dir;
  const fs::path target = dir / "out.jpg";
  test::write_bytes(target, {'o', 'l', 'd'});
  auto written = write_file_safely(target.string(), [&](std::FILE* f) -> std::expected<void, std::string> {
    std::fputs("new", f);
    fs::remove(name_of(f));
    return {};
  });
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, FileError::Kind::Lost);
  EXPECT_EQ(written.error().message(), "Could not write " + target.string() + ": " + std::strerror(ENOENT));
  EXPECT_EQ(test::read_bytes(target), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.jpg"});
}

TEST(SafeWrite, ANameWithANulByteIsRefusedNotCut) {
  test::TempDir dir;
  const std::string nul(1, '\0');
  const std::string cut = (dir / "a.txt").string() + nul + "b";
  const LockFile cut_lock{.name = (dir / "a.lock").string() + nul + "x", .durable = true};
  const struct {
    const char* name;
    std::function<std::expected<void, FileError>()> write;
  } cases[] = {
      {"target", [&] { return write_bytes_safely(cut, "x"); }},
      {"target with a lock", [&] { return write_bytes_safely(cut, "x", LockFile{.name = cut + ".tmp"}); }},
      {"lock", [&] { return write_bytes_safely((dir / "b.txt").string(), "x", cut_lock); }},
      {"target of a writer", [&] { return write_text_safely(cut, "x"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto written = c.write();
    EXPECT_FALSE(written);
    if (written) continue;
    EXPECT_EQ(written.error().kind, FileError::Kind::Write);
    EXPECT_EQ(written.error().message(), std::strerror(EINVAL));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{});
  }
}

TEST(SafeWrite, OnlyTheWritersOwnFileTakesTheName) {
  // Another writer's file put at this writer's temporary name (as a writer on another computer of
  // a shared folder may): before this writer's rename, or as it renames. Whatever then stands at
  // the target, this write does not answer that it was saved.
  struct Case {
    const char* name;
    bool as_it_renames;
  };
  for (const Case& c : {Case{"before the rename", false}, Case{"as it renames", true}}) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const fs::path target = dir / "out.txt", aside = dir / "aside", theirs = dir / "theirs";
    test::write_text(target, "old");
    test::FileSystemFaults faults({});
    std::string temporary;
    // Their file takes the temporary's name; this writer's file keeps a name of its own only
    // when `keep` (else no name holds it any more).
    const auto take = [&](bool keep) {
      if (keep) fs::rename(temporary, aside);
      test::write_text(theirs, "theirs");
      fs::rename(theirs, temporary);
    };
    if (c.as_it_renames)
      faults.before_rename(target.string(), [&] {
        take(true);
        return 0;
      });
    auto written = write_file_safely(target.string(), [&](std::FILE* f) -> std::expected<void, std::string> {
      std::fputs("mine", f);
      temporary = name_of(f);
      if (!c.as_it_renames) take(false);
      return {};
    });
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind, FileError::Kind::Lost);
    EXPECT_EQ(written.error().message(), "Could not write " + target.string() + ": " + std::strerror(ENOENT));
    // Their file is neither removed nor moved by this writer.
    EXPECT_EQ(read_text(c.as_it_renames ? target : fs::path(temporary)), "theirs");
  }
}

// The bytes writer `i` of a fixed-name file writes: big enough that writes overlap.
std::string payload_of(int i) { return std::string(std::size_t{256} << 10, static_cast<char>('a' + i)); }

// Whether `bytes` is one writer's whole payload.
bool whole_payload(const std::string& bytes) {
  return bytes.size() == payload_of(0).size() && bytes.find_first_not_of(bytes[0]) == std::string::npos;
}

// A payload as a failure shows it: its size and its first letter, and whether any other follows.
std::string described(const std::string& bytes) {
  if (bytes.empty()) return "nothing";
  return std::to_string(bytes.size()) + " bytes of " + bytes[0] + (whole_payload(bytes) ? "" : ", then others");
}

TEST(SafeWrite, WritersOfALockFileTakeTurnsInThreadsAndProcesses) {
  test::TempDir dir;
  const fs::path target = dir / "t.json";
  const LockFile placement{.name = (dir / "t.json.tmp").string(), .durable = true};
  constexpr int kProcesses = 2, kThreads = 3, kWrites = 25;
  const auto write_all = [&](int writer) {
    int failures = 0;
    for (int n = 0; n < kWrites; ++n)
      if (!write_bytes_safely(target.string(), payload_of(writer), placement)) ++failures;
    return failures;
  };
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(write_all(kThreads + p));
    children.push_back(child);
  }
  std::atomic<bool> writing{true};
  std::atomic<int> torn{0}, reads{0};
  std::thread reader([&] {
    while (writing.load()) {
      const std::string bytes = read_text(target);
      if (bytes.empty()) continue;  // not written yet
      ++reads;
      if (!whole_payload(bytes)) ++torn;
    }
  });
  std::vector<std::future<int>> threads;
  for (int t = 0; t < kThreads; ++t) threads.push_back(std::async(std::launch::async, write_all, t));
  for (auto& t : threads) EXPECT_EQ(t.get(), 0);
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  writing = false;
  reader.join();
  EXPECT_EQ(torn.load(), 0) << "of " << reads.load() << " reads";
  EXPECT_TRUE(whole_payload(read_text(target)));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"t.json"});
}

TEST(SafeWrite, ALockFileOfALiveWriterIsWaitedForAndAKilledWritersTaken) {
  test::TempDir dir, elsewhere;
  const fs::path target = dir / "done.json", tmp = dir / "done.writing";
  const LockFile placement{.name = tmp.string(), .durable = true};
  // A killed writer's temporary, and a link standing at the name: each goes, nothing through it.
  test::write_bytes(tmp, {'h', 'a', 'l', 'f'});
  ASSERT_TRUE(write_bytes_safely(target.string(), "one", placement));
  test::write_bytes(elsewhere / "victim", {'v'});
  fs::create_symlink(elsewhere / "victim", tmp);
  ASSERT_TRUE(write_bytes_safely(target.string(), "two", placement));
  EXPECT_EQ(test::read_bytes(elsewhere / "victim"), std::vector<std::uint8_t>{'v'});
  EXPECT_EQ(read_text(target), "two");
  // A live writer's: the next writer waits for it to finish, then writes.
  test::write_bytes(tmp, {'l', 'i', 'v', 'e'});
  std::future<std::expected<void, FileError>> next;
  {
    Held live(tmp);
    ASSERT_TRUE(live.locked());
    next = std::async(std::launch::async, [&] { return write_bytes_safely(target.string(), "three", placement); });
    EXPECT_EQ(next.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    EXPECT_EQ(test::read_bytes(tmp), (std::vector<std::uint8_t>{'l', 'i', 'v', 'e'}));
  }
  auto written = next.get();
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(read_text(target), "three");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"done.json"});
}

TEST(SafeWrite, FixedNameWritersThatCannotSeeEachOthersLocksPutOnlyTheirOwnWholeFile) {
  // Writer A is held at its flush to disk until writer B, let in meanwhile, is at its own; then A
  // finishes, then B. Each save that answers yes has its own whole file at the name.
  struct Locks {
    const char* name;
    test::FileSystemFaults::Errors errors;
  };
  const Locks cases[] = {
      {"flock failing", {.rename_noreplace = 0, .link = 0, .fsync = 0, .name_max = 0, .flock = ENOLCK}},
      {"locks unseen, as from another computer",
       {.rename_noreplace = 0, .link = 0, .fsync = 0, .name_max = 0, .flock = 0, .locks_unseen = true}},
  };
  for (const Locks& locks : cases) {
    SCOPED_TRACE(locks.name);
    test::TempDir dir;
    const fs::path target = dir / "user-presets.json";
    const LockFile placement{.name = (dir / "user-presets.json.tmp").string(), .durable = true};
    ASSERT_TRUE(write_bytes_safely(target.string(), "old", placement));
    test::FileSystemFaults faults(locks.errors);
    std::promise<void> b_flushing, b_go;
    std::future<std::expected<void, FileError>> b;
    std::atomic<int> flushes{0};
    faults.on_flush([&](const std::string&) {
      if (flushes++ == 0) {
        b = std::async(std::launch::async,
                       [&] { return write_bytes_safely(target.string(), payload_of(1), placement); });
        if (b_flushing.get_future().wait_for(std::chrono::seconds(60)) != std::future_status::ready)
          ADD_FAILURE() << "B did not reach its flush";
      } else {
        b_flushing.set_value();
        b_go.get_future().wait();
      }
    });
    auto a = write_bytes_safely(target.string(), payload_of(0), placement);
    EXPECT_TRUE(a) << a.error().message();
    EXPECT_EQ(described(read_text(target)), described(payload_of(0)));
    b_go.set_value();
    auto written = b.get();
    EXPECT_TRUE(written) << written.error().message();
    EXPECT_EQ(described(read_text(target)), described(payload_of(1)));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"user-presets.json"});
  }
}

TEST(SafeWrite, ALockFileRemovedOrMadeElsewhereAsItIsOpenedIsOpenedAnewUntilTheDeadlineAndEveryFailureNamesTheTarget) {
  // On a shared folder this computer may still know the name of a lock file that another
  // computer's writer removed: opening it fails with ENOENT until the name is looked up anew, a
  // second or more later. Where the file system makes the lock file exclusively, opening it fails
  // with EEXIST when the other computer made it in the same instant. Either way the writer looks
  // again, with pauses, until the lock's deadline; a progress report, which never waits, does not.
  using std::chrono::milliseconds;
  struct Case {
    const char* name;
    int error, times;  // the first `times` opens of the lock file fail with `error`
    milliseconds deadline;
    std::string answer;  // empty: the save succeeds
    bool wait = true;
  };
  test::TempDir dir;
  const fs::path target = dir / "user-presets.json";
  const std::string lock = lock_name(target.string(), "tmp");
  const auto failed = [&](int error) { return "Could not write " + target.string() + ": " + std::strerror(error); };
  const milliseconds kLong(60'000), kShort(300);
  // Three failing opens stand for "until the deadline" where a writer must not look again: one
  // that did would have the lock at its fourth look, long before the deadline.
  const Case cases[] = {
      {"removed once", ENOENT, 1, kLong, ""},
      {"removed again and again", ENOENT, 3, kLong, ""},
      // Far more looks than a writer makes without pausing: about a second and a quarter of them.
      {"known for a second after its removal", ENOENT, 80, kLong, ""},
      {"gone until the deadline", ENOENT, 1 << 20, kShort, failed(ENOENT)},
      {"made elsewhere in the same instant", EEXIST, 1, kLong, ""},
      {"made elsewhere again and again", EEXIST, 3, kLong, ""},
      {"made elsewhere until the deadline", EEXIST, 1 << 20, kShort, failed(EEXIST)},
      {"refused", EACCES, 1, kLong, failed(EACCES)},
      {"removed, for a progress report", ENOENT, 3, kLong, failed(ENOENT), false},
      {"made elsewhere, for a progress report", EEXIST, 3, kLong, failed(EEXIST), false},
  };
  ASSERT_TRUE(write_bytes_safely(target.string(), "old", LockFile{.name = lock, .durable = true}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LockDeadline deadline(c.deadline);
    test::FileSystemFaults faults({});
    int opens = 0;
    faults.on_change([&](const test::FileChange& change) {
      if (change.kind != test::FileChange::Kind::Create || change.path != lock) return 0;
      return opens++ < c.times ? c.error : 0;
    });
    const auto start = std::chrono::steady_clock::now();
    auto written = write_bytes_safely(target.string(), c.name, LockFile{.name = lock, .durable = true, .wait = c.wait});
    const auto waited = std::chrono::steady_clock::now() - start;
    faults.on_change({});
    if (c.answer.empty()) {
      EXPECT_TRUE(written) << written.error().message();
      EXPECT_EQ(read_text(target), c.name);
    } else {
      EXPECT_EQ(error_of(written).kind, FileError::Kind::Locked);
      EXPECT_EQ(error_of(written).message(), c.answer);
      EXPECT_NE(read_text(target), c.name);
      // A name still missing or just made elsewhere is looked for until the deadline; any other
      // failure answers at once, and so does a writer that does not wait.
      if (!c.wait) EXPECT_EQ(opens, 1);
      else if (c.error == EACCES) EXPECT_LT(waited, c.deadline);
      else EXPECT_GE(waited, c.deadline);
    }
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"user-presets.json"});
  }
  // A folder that is gone is not waited for.
  LockDeadline deadline(kLong);
  const fs::path lost = dir / "gone" / "user-presets.json";
  const auto start = std::chrono::steady_clock::now();
  auto written = write_bytes_safely(lost.string(), "new", LockFile{.name = lock_name(lost.string(), "tmp")});
  EXPECT_LT(std::chrono::steady_clock::now() - start, kLong);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "Could not write " + lost.string() + ": " + std::strerror(ENOENT));
}

TEST(SafeWrite, AStoppedWriterHoldingTheLockFailsTheNextSaveAtTheDeadline) {
  test::TempDir dir;
  const fs::path target = dir / "user-presets.json";
  const LockFile placement{.name = (dir / "user-presets.json.tmp").string(), .durable = true};
  ASSERT_TRUE(write_bytes_safely(target.string(), "old", placement));
  constexpr auto kDeadline = std::chrono::milliseconds(300);
  LockDeadline deadline(kDeadline);
  // A writer stopped at its flush to disk, holding the lock.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    test::FileSystemFaults faults({});
    faults.on_flush([](const std::string&) { ::raise(SIGSTOP); });
    ::_exit(write_bytes_safely(target.string(), "stopped", placement) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
  ASSERT_TRUE(WIFSTOPPED(status)) << status;
  const auto start = std::chrono::steady_clock::now();
  auto saving = std::async(std::launch::async, [&] { return write_bytes_safely(target.string(), "next", placement); });
  const bool answered = saving.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  const auto waited = std::chrono::steady_clock::now() - start;
  ::kill(child, SIGKILL);
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  auto next = saving.get();
  EXPECT_TRUE(answered);
  EXPECT_GE(waited, kDeadline);
  ASSERT_FALSE(next);
  EXPECT_EQ(next.error().kind, FileError::Kind::Busy);
  EXPECT_EQ(next.error().message(),
            "Could not write " + target.string() + ": another save of this file has not finished");
  EXPECT_EQ(read_text(target), "old");
  // Once the stopped writer is killed, the next save takes the lock it left; its temporary stays
  // until it has gone unchanged for an hour.
  ASSERT_TRUE(write_bytes_safely(target.string(), "after", placement));
  EXPECT_EQ(read_text(target), "after");
  const auto left = temporaries_in(dir.path());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left[0].starts_with("user-presets.json.lq-writing.") && left[0].ends_with(".tmp")) << left[0];
  EXPECT_EQ(read_text(dir / left[0]), "stopped");
  make_old(dir / left[0], std::chrono::hours(2));
  ASSERT_TRUE(write_bytes_safely(target.string(), "last", placement));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"user-presets.json"});
}

TEST(SafeWrite, AReplacedFileKeepsItsPermissionBits) {
  test::TempDir dir;
  const mode_t old_mask = ::umask(022);
  for (const mode_t mode : {0600, 0640, 0664, 0755}) {
    const fs::path target = dir / ("m" + std::to_string(mode) + ".txt");
    ASSERT_TRUE(write_text_safely(target, "first"));
    ASSERT_EQ(::chmod(target.c_str(), mode), 0);
    struct stat st {};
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
  EXPECT_EQ(plain.error().kind, FileError::Kind::Write);
  EXPECT_EQ(plain.error().path, target.string());
  EXPECT_EQ(plain.error().message(), "Is a directory");
  auto named = write_text_safely(target, "x", WritePlacement{.name_target = true, .place = {}, .before_naming = {}});
  ASSERT_FALSE(named);
  EXPECT_EQ(named.error().message(), "Could not write " + target.string() + ": Is a directory");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.tif"});
}

// The last look before the name: it comes once the file is whole and on disk, while nothing is at
// the name yet; when it says no, the target stays as it was and no temporary is left, with or
// without the writers' lock and with a placement of the caller's own.
TEST(SafeWrite, ALastLookJustBeforeTheNameMayStopTheWrite) {
  for (const bool locked : {false, true})
    for (const bool placed : {false, true})
      for (const bool refused : {false, true}) {
        SCOPED_TRACE(std::string(locked ? "locked" : "unlocked") + (placed ? ", placed" : "") +
                     (refused ? ", refused" : ""));
        test::TempDir dir;
        const fs::path target = dir / "answer.json";
        test::FileSystemFaults faults({});  // records the flushes
        int looks = 0;
        WritePlacement placement;
        placement.before_naming = [&]() -> std::expected<void, std::string> {
          ++looks;
          EXPECT_FALSE(fs::exists(target));
          const auto flushes = faults.flushes();
          EXPECT_TRUE(!flushes.empty() && flushes.back().size == 5) << "the last look came before the flush";
          if (refused) return std::unexpected(std::string("no longer wanted"));
          return {};
        };
        if (placed)
          placement.place = [&](const std::string& tmp) -> std::expected<void, std::string> {
            EXPECT_EQ(looks, 1) << "placed before the last look";
            if (std::rename(tmp.c_str(), target.c_str()) != 0) return std::unexpected(std::string("not placed"));
            return {};
          };
        const auto written = locked ? write_bytes_safely(target.string(), "whole",
                                                         LockFile{.name = target.string() + ".writing"}, placement)
                                    : write_bytes_safely(target.string(), "whole", placement);
        EXPECT_EQ(looks, 1);
        if (refused) {
          ASSERT_FALSE(written);
          EXPECT_EQ(written.error().kind, FileError::Kind::Write);
          EXPECT_EQ(written.error().message(), "no longer wanted");
          EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{});
        } else {
          ASSERT_TRUE(written) << written.error().message();
          EXPECT_EQ(test::read_bytes(target), (std::vector<std::uint8_t>{'w', 'h', 'o', 'l', 'e'}));
          EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"answer.json"});
        }
      }
}

TEST(SafeWrite, ANewNameIsTakenOnlyByTheFinishedFile) {
  // As file systems answer: with a no-replace rename; with hard links only; with neither (a
  // plain FUSE pass-through, network shares, phone and camera mounts), each refusing links its way.
  struct FileSystem {
    const char* name;
    test::FileSystemFaults::Errors errors;
  };
  const FileSystem file_systems[] = {
      {"no-replace rename", {}},
      {"hard links", {.rename_noreplace = EINVAL, .link = 0, .fsync = 0}},
      {"neither, EROFS", {.rename_noreplace = EINVAL, .link = EROFS, .fsync = 0}},
      {"neither, EPERM", {.rename_noreplace = EINVAL, .link = EPERM, .fsync = 0}},
      {"neither, EOPNOTSUPP", {.rename_noreplace = EOPNOTSUPP, .link = EOPNOTSUPP, .fsync = 0}},
      {"neither, ENOSYS", {.rename_noreplace = ENOSYS, .link = ENOSYS, .fsync = 0}},
  };
  for (const FileSystem& file_system : file_systems) {
    SCOPED_TRACE(file_system.name);
    test::FileSystemFaults faults(file_system.errors);
    test::TempDir dir;
    const fs::path want = dir / "x.jpg";
    test::write_bytes(dir / "taken.jpg", {'o', 'l', 'd'});
    fs::create_directory(dir / "folder.jpg");
    fs::create_symlink(dir / "nowhere", dir / "dangling.jpg");
    for (const char* name : {"taken.jpg", "folder.jpg", "dangling.jpg"}) {
      WritePlacement placement;
      placement.place = [&](const std::string& tmp) -> std::expected<void, std::string> {
        auto got = take_free_name(tmp, (dir / name).string());
        if (!got) return std::unexpected(got.error().message());
        EXPECT_FALSE(*got) << name;
        if (*got) return {};
        return std::unexpected(std::string("taken"));
      };
      EXPECT_EQ(error_of(write_text_safely(dir / name, "new", placement)).message(), "taken") << name;
    }
    EXPECT_EQ(test::read_bytes(dir / "taken.jpg"), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
    // While the file is written, nothing is under the final name; then it is there, whole.
    WritePlacement placement;
    placement.place = [&](const std::string& tmp) -> std::expected<void, std::string> {
      auto got = take_free_name(tmp, want.string());
      if (!got) return std::unexpected(got.error().message());
      if (!*got) return std::unexpected(std::string("not taken"));
      return {};
    };
    auto written = write_file_safely(
        want.string(),
        [&](std::FILE* f) -> std::expected<void, std::string> {
          EXPECT_FALSE(fs::exists(fs::symlink_status(want)));
          std::fputs("whole", f);
          return {};
        },
        placement);
    ASSERT_TRUE(written) << written.error().message();
    EXPECT_EQ(test::read_bytes(want), (std::vector<std::uint8_t>{'w', 'h', 'o', 'l', 'e'}));
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"dangling.jpg", "folder.jpg", "taken.jpg", "x.jpg"}));
  }
}

TEST(SafeWrite, ANameTakenByAnotherWriterRightAfterTheExclusiveCreateIsLeftToIt) {
  // Without a no-replace rename or hard links the name is taken by an empty file made
  // exclusively; should another writer put its own file there before the finished one follows,
  // that file stays and the name counts as taken.
  test::FileSystemFaults faults({.rename_noreplace = EINVAL, .link = EPERM, .fsync = 0});
  test::TempDir dir;
  const fs::path name = fs::canonical(dir.path()) / "x.jpg", mine = dir / "x.lq-writing.0123abcd.jpg";
  test::write_bytes(mine, {'m', 'i', 'n', 'e'});
  faults.take_when_looked_at(name.string(), "theirs");
  auto taken = take_free_name(mine.string(), name.string());
  ASSERT_TRUE(taken) << taken.error().message();
  EXPECT_FALSE(*taken);
  EXPECT_EQ(read_text(name), "theirs");
  EXPECT_EQ(read_text(mine), "mine");
}

// On a network folder a reader on another computer may read the file and remove it as soon as it
// has its name, before the writer looks again; the file then answers no look through its
// descriptor at all. It was written all the same: the write succeeds, and nothing of the writer's
// stays beside it.
TEST(SafeWrite, AFileReadAndRemovedOnTheOtherSideAsSoonAsItHasItsNameWasWritten) {
  // Once removed on the other side, a network folder's file answers a look through its descriptor
  // with ENOENT, or with ESTALE (NFS): it was put, and has gone since. Any other failure of that
  // look tells nothing of where the file is, and is no success.
  struct Case {
    int look_error;
    bool written;
  };
  for (const Case c : {Case{ENOENT, true}, Case{ESTALE, true}, Case{EIO, false}})
    for (const bool locked : {false, true}) {
      SCOPED_TRACE(fmt::format("{}, {}", std::strerror(c.look_error), locked ? "with the writers' lock" : "no lock"));
      test::TempDir dir;
      const fs::path target = dir / "answer.json";
      test::FileSystemFaults faults({});
      std::string read;
      faults.on_look(
          target.string(),
          [&] {
            read = read_text(target);
            fs::remove(target);
          },
          c.look_error);
      const auto written = locked ? write_bytes_safely(target.string(), "whole",
                                                       LockFile{.name = target.string() + ".writing"})
                                  : write_bytes_safely(target.string(), "whole");
      EXPECT_EQ(written.has_value(), c.written) << (written ? "" : written.error().message());
      if (!written) {
        EXPECT_EQ(written.error().kind, FileError::Kind::Lost);
      }
      EXPECT_EQ(read, "whole");
      EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace lq::core

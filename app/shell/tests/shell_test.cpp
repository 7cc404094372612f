// Pieces of the window shell that run without a display: the memory blocks that carry raw
// bodies, the main-thread queue, and the embedded page.
#include <fcntl.h>
#include <glib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "intake.h"
#include "main_queue.h"
#include "memfd.h"
#include "resources.h"
#include "shell.h"

namespace lq::shell {
namespace {

// The block holds exactly `bytes`: a reader that expects another size gets an error, never a
// short or long read, and the block cannot be changed once made.
void expect_sealed_block_of(int fd, const std::vector<std::uint8_t>& bytes) {
  std::vector<std::uint8_t> back(bytes.size());
  ASSERT_TRUE(memfd_read(fd, back.data(), back.size()).has_value());
  EXPECT_EQ(back, bytes);
  EXPECT_FALSE(memfd_read(fd, back.data(), back.size() - 1).has_value());
  EXPECT_NE(ftruncate(fd, 10), 0);
}

TEST(MemoryBlock, CarriesBytesExactlyAndRefusesUnsealedOrResizedBlocks) {
  std::vector<std::uint8_t> bytes(300000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 31);
  auto fd = memfd_from_bytes(bytes.data(), bytes.size());
  ASSERT_TRUE(fd.has_value()) << fd.error();
  expect_sealed_block_of(*fd, bytes);
  close(*fd);
  std::vector<std::uint8_t> back(16);

  auto empty = memfd_from_bytes(nullptr, 0);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(memfd_read(*empty, back.data(), 0).has_value());
  close(*empty);

  // A block that its sender could still shrink is refused.
  int loose = memfd_create("loose", MFD_CLOEXEC);
  ASSERT_GE(loose, 0);
  ASSERT_EQ(ftruncate(loose, 16), 0);
  auto refused = memfd_read(loose, back.data(), 16);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "block is not sealed");
  close(loose);
}

// The sizes of the blocks this process holds open, smallest first.
std::vector<std::size_t> open_blocks() {
  std::vector<std::size_t> sizes;
  GDir* dir = g_dir_open("/proc/self/fd", 0, nullptr);
  if (dir == nullptr) return sizes;
  while (const gchar* name = g_dir_read_name(dir)) {
    const std::string path = std::string("/proc/self/fd/") + name;
    gchar* target = g_file_read_link(path.c_str(), nullptr);
    struct stat st {};
    if (target != nullptr && g_str_has_prefix(target, "/memfd:lq-block") && stat(path.c_str(), &st) == 0)
      sizes.push_back(static_cast<std::size_t>(st.st_size));
    g_free(target);
  }
  g_dir_close(dir);
  std::sort(sizes.begin(), sizes.end());
  return sizes;
}

TEST(MemoryBlock, BlocksMadeAheadCarryTheBytesAndOnlyTheLastTwoSizesAreKept) {
  ASSERT_TRUE(open_blocks().empty());
  const std::size_t sizes[] = {kSpareBlockBytes, kSpareBlockBytes + 4096, kSpareBlockBytes + 8192};
  for (std::size_t size : sizes) memfd_make_spare(size);
  // The blocks are made in order on their own thread; only the last two sizes stay.
  const std::vector<std::size_t> last_two = {sizes[1], sizes[2]};
  for (int i = 0; i < 500 && open_blocks() != last_two; ++i) g_usleep(10000);
  ASSERT_EQ(open_blocks(), last_two);

  // The newest size comes from its block, sealed and with exactly the bytes written.
  std::vector<std::uint8_t> bytes(sizes[2]);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 13 + 5);
  auto fd = memfd_from_bytes(bytes.data(), bytes.size());
  ASSERT_TRUE(fd.has_value()) << fd.error();
  EXPECT_EQ(open_blocks(), last_two);
  expect_sealed_block_of(*fd, bytes);
  close(*fd);

  // A size with no block made ahead gets a new one; the other kept block serves its size.
  std::vector<std::uint8_t> first(sizes[0], 7);
  auto made = memfd_from_bytes(first.data(), first.size());
  ASSERT_TRUE(made.has_value()) << made.error();
  EXPECT_EQ(open_blocks(), (std::vector<std::size_t>{sizes[0], sizes[1]}));
  close(*made);
  std::vector<std::uint8_t> second(sizes[1], 9);
  auto kept = memfd_from_bytes(second.data(), second.size());
  ASSERT_TRUE(kept.has_value()) << kept.error();
  EXPECT_EQ(open_blocks(), std::vector<std::size_t>{sizes[1]});
  close(*kept);
}

TEST(MemoryBlock, MapsASealedBlockCopyOnWriteAndRefusesWhatMemfdReadRefuses) {
  std::vector<std::uint8_t> bytes(300000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  auto fd = memfd_from_bytes(bytes.data(), bytes.size());
  ASSERT_TRUE(fd.has_value()) << fd.error();
  auto map = memfd_map(*fd, bytes.size());
  ASSERT_TRUE(map.has_value()) << map.error();
  auto* mapped = static_cast<std::uint8_t*>(*map);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), mapped));
  // The page may write into its buffer; the block stays as the window sent it.
  mapped[0] ^= 0xff;
  mapped[bytes.size() - 1] ^= 0xff;
  std::vector<std::uint8_t> back(bytes.size());
  ASSERT_TRUE(memfd_read(*fd, back.data(), back.size()).has_value());
  EXPECT_EQ(back, bytes);
  munmap(*map, bytes.size());

  auto wrong_size = memfd_map(*fd, bytes.size() + 4096);
  ASSERT_FALSE(wrong_size.has_value());
  EXPECT_EQ(wrong_size.error(), "block size does not match");
  EXPECT_FALSE(memfd_map(*fd, 0).has_value());
  close(*fd);

  int loose = memfd_create("loose", MFD_CLOEXEC);
  ASSERT_GE(loose, 0);
  ASSERT_EQ(ftruncate(loose, 4096), 0);
  auto refused = memfd_map(loose, 4096);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "block is not sealed");
  close(loose);
}

TEST(MainQueue, RunsJobsFromManyThreadsInPostingOrderPerThread) {
  auto queue = MainQueue::create();
  constexpr int kThreads = 4, kJobs = 500;
  std::vector<std::vector<int>> seen(kThreads);
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kJobs; ++i)
        queue->post([&, t, i] {
          seen[t].push_back(i);
          ++done;
        });
    });
  for (auto& th : threads) th.join();
  while (done.load() < kThreads * kJobs) g_main_context_iteration(nullptr, TRUE);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kJobs));
    for (int i = 0; i < kJobs; ++i) ASSERT_EQ(seen[t][i], i);
  }
}

TEST(MainQueue, AJobPostedWhileNoLoopRunsWaitsForTheLoopsThread) {
  // During the start, between the window's loop and the end's, and while the process leaves, no
  // thread holds the main context: a job posted then from another thread still runs on the thread
  // that runs the loop, never at once on the poster's.
  auto queue = MainQueue::create();
  std::atomic<bool> ran{false};
  std::thread::id ran_on;
  std::thread([&] {
    queue->post([&] {
      ran_on = std::this_thread::get_id();
      ran.store(true);
    });
  }).join();
  EXPECT_FALSE(ran.load()) << "the job ran on the posting thread";
  while (!ran.load()) g_main_context_iteration(nullptr, TRUE);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(RouteInOrder, TasksLeaveAtOnceUnlessAnEarlierCallWaitsForTheWindow) {
  auto window = MainQueue::create();
  ASSERT_TRUE(g_main_context_acquire(nullptr));  // this thread plays the window's thread
  std::mutex mutex;
  std::vector<std::string> order;
  auto note = [&](const char* what) {
    std::lock_guard lock(mutex);
    order.emplace_back(what);
  };
  auto seen = [&] {
    std::lock_guard lock(mutex);
    return order;
  };
  std::thread([&] {
    route_in_order(*window, true, [&] { note("task 1"); });
    route_in_order(*window, false, [&] { note("window 2"); });
    route_in_order(*window, true, [&] { note("task 3"); });
  }).join();
  EXPECT_THAT(seen(), testing::ElementsAre("task 1")) << "the task after a call for the window waits behind it";
  while (seen().size() < 3) g_main_context_iteration(nullptr, TRUE);
  EXPECT_THAT(seen(), testing::ElementsAre("task 1", "window 2", "task 3"));
  std::thread([&] { route_in_order(*window, true, [&] { note("task 4"); }); }).join();
  EXPECT_EQ(seen().back(), "task 4") << "nothing waits for the window any more";
  g_main_context_release(nullptr);
}

TEST(PageResources, ServesThePageButNotTheInjectedInterface) {
  auto index = find_page_resource("index.html");
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(index->mime, "text/html");
  std::string_view html(reinterpret_cast<const char*>(index->data), index->size);
  EXPECT_THAT(std::string(html), ::testing::HasSubstr("<script src=\"app.js\"></script>"));
  EXPECT_TRUE(find_page_resource("app.js").has_value());
  EXPECT_FALSE(find_page_resource("shell.js").has_value());
  EXPECT_FALSE(find_page_resource("../index.html").has_value());
  EXPECT_THAT(std::string(shell_script()), ::testing::HasSubstr("__LUMAQUILL__"));
}

TEST(PageOrigin, AcceptsOnlyTheAppOrigin) {
  EXPECT_TRUE(is_app_uri("lq://app/index.html"));
  for (const char* uri :
       {"lq://app", "lq://apps/index.html", "lq://evil/app/", "https://app/", "file:///lq://app/", ""})
    EXPECT_FALSE(is_app_uri(uri)) << uri;
  EXPECT_FALSE(is_app_uri(nullptr));
}

// The page shows a photo being read from its first paint when the arguments may name one; the
// window's switch names none, and no argument is looked at (a photo that is not there still
// counts: the page learns that from its start).
TEST(StartPage, SaysAPhotoIsBeingReadWhenTheArgumentsMayNameOne) {
  const struct {
    std::vector<const char*> args;
    bool on_photo;
  } cases[] = {
      {{"lumaquill"}, false},
      {{"lumaquill", "--automation"}, false},
      {{"lumaquill", ""}, false},
      {{"lumaquill", "--automation", "/share/hangs/photo.jpg"}, true},
      {{"lumaquill", "/no/such/photo.jpg"}, true},
      {{"lumaquill", "photo.jpg", "--automation"}, true},
  };
  for (const auto& c : cases) {
    std::vector<char*> args;
    for (const char* a : c.args) args.push_back(const_cast<char*>(a));
    const std::string page = start_page_for(args);
    EXPECT_EQ(page, c.on_photo ? "lq://app/index.html?start=photo" : "lq://app/index.html") << c.args.back();
    EXPECT_TRUE(is_app_uri(page.c_str()));
  }
}

}  // namespace
}  // namespace lq::shell

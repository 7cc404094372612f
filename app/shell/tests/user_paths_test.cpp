// The shell's looks at a user's paths: made off the window's thread, answered on it, and for a
// dialog that cannot wait, answered with nothing once a moment has passed while the look still
// waits (as on a share that hangs).
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "lq/testing/temp_folder.h"
#include "user_paths.h"

namespace lq::shell {
namespace {

using namespace std::chrono_literals;

// Runs the default main context (the window's, here this thread's) until `done` holds or `limit`
// has passed; answers whether it holds.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  return true;
}

TEST(UserPaths, ALookRunsOffTheWindowsThreadAndAnswersOnIt) {
  test_files::TempFolder folder;
  const std::thread::id window = std::this_thread::get_id();
  std::thread::id looked_on, answered_on;
  std::optional<std::pair<bool, bool>> answer;
  look_at_user_paths<std::pair<bool, bool>>(
      [&, path = folder.path().string()](const UserPaths& paths) {
        looked_on = std::this_thread::get_id();
        return std::pair(paths.is_folder(path), paths.find(path + "/none").has_value());
      },
      [&](std::pair<bool, bool> found) {
        answered_on = std::this_thread::get_id();
        answer = found;
      });
  EXPECT_FALSE(answer.has_value()) << "answered before the window's loop ran";
  ASSERT_TRUE(pump_until([&] { return answer.has_value(); }));
  EXPECT_EQ(*answer, std::pair(true, false));
  EXPECT_NE(looked_on, window);
  EXPECT_EQ(answered_on, window);
}

// A look that waits (a share that hangs) answers nothing once the bound has passed, and once;
// a look that answers in time answers what it found. The look waits at most 10 s itself, so that
// a look made on the calling thread fails here rather than hang the test.
TEST(UserPaths, ALookThatWaitsPastItsBoundAnswersNothingAndOnce) {
  std::promise<void> go;
  std::shared_future<void> let_go = go.get_future().share();
  const std::thread::id window = std::this_thread::get_id();
  std::atomic<bool> looked_on_the_window{false};
  int answers = 0;
  std::optional<std::optional<int>> answer;
  const auto t0 = std::chrono::steady_clock::now();
  look_at_user_paths<int>(
      50ms,
      [let_go, window, &looked_on_the_window](const UserPaths&) {
        if (std::this_thread::get_id() == window) looked_on_the_window.store(true);
        let_go.wait_for(10s);
        return 7;
      },
      [&](std::optional<int> found) {
        ++answers;
        answer = found;
      });
  const auto returned = std::chrono::steady_clock::now() - t0;
  const bool answered = pump_until([&] { return answer.has_value(); }, 5s);
  const auto waited = std::chrono::steady_clock::now() - t0;
  go.set_value();
  EXPECT_FALSE(looked_on_the_window.load()) << "the look ran on the window's thread";
  EXPECT_LT(returned, 5s) << "the call waited for the look";
  ASSERT_TRUE(answered) << "the answer waited for the look";
  EXPECT_EQ(*answer, std::nullopt);
  EXPECT_GE(waited, 50ms);
  pump_until([] { return false; }, 200ms);  // the look's own answer comes and is dropped
  EXPECT_EQ(answers, 1);

  answer.reset();
  look_at_user_paths<int>(
      10s, [](const UserPaths&) { return 7; }, [&](std::optional<int> found) { answer = found; });
  ASSERT_TRUE(pump_until([&] { return answer.has_value(); }, 5s));
  EXPECT_EQ(*answer, 7);
}

}  // namespace
}  // namespace lq::shell

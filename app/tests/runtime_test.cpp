// The task runtime: concurrency of blocking work, panics turned into texts, dropped jobs.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <future>
#include <latch>
#include <thread>

#include <fmt/format.h>

#include "lq/app/dispatch/commands.h"
#include "lq/app/core/guards.h"
#include "lq/app/core/runtime.h"
#include "lq/app/start/app_start.h"
#include "lq/testing/expected.h"
#include "recording.h"
#include "wait_until.h"

namespace lq::app {
namespace {

using Result = std::expected<int, std::string>;

Result run_and_wait(TaskRuntime& rt, std::function<Result()> body) {
  std::promise<Result> done;
  auto f = done.get_future();
  run_blocking<int>(rt, std::move(body), [&](Result r) { done.set_value(std::move(r)); });
  return f.get();
}

TEST(TaskRuntime, BodyResultsAndPanicsBecomeTexts) {
  TaskRuntime rt;
  EXPECT_EQ(run_and_wait(rt, [] { return Result(42); }), Result(42));
  EXPECT_EQ(error_of(run_and_wait(rt, [] { return Result(std::unexpected("Bad width")); })), "Bad width");

  const Result with_message = run_and_wait(rt,
                                           []() -> Result { throw std::runtime_error("index \"3\" out of range"); });
  ASSERT_FALSE(with_message);
  EXPECT_TRUE(with_message.error().starts_with("task ")) << with_message.error();
  EXPECT_TRUE(with_message.error().ends_with(R"( panicked with message "index \"3\" out of range")"))
      << with_message.error();

  const Result without = run_and_wait(rt, []() -> Result { throw 7; });
  ASSERT_FALSE(without);
  EXPECT_TRUE(without.error().ends_with(" panicked")) << without.error();
  EXPECT_EQ(without.error().find("message"), std::string::npos);

  // The pool keeps working after a panic.
  EXPECT_EQ(run_and_wait(rt, [] { return Result(1); }), Result(1));
}

TEST(TaskRuntime, TaskNumbersAreDistinctAndNamedInTheText) {
  TaskRuntime rt;
  std::promise<std::uint64_t> seen;
  const std::uint64_t id = rt.spawn_blocking([&](std::uint64_t n) { seen.set_value(n); }, nullptr);
  EXPECT_EQ(seen.get_future().get(), id);
  EXPECT_GT(rt.spawn([](std::uint64_t) {}), id);
  EXPECT_EQ(task_cancelled_text(12), "task 12 was cancelled");
}

TEST(TaskRuntime, BlockingJobsRunConcurrently) {
  TaskRuntime rt(2, 8);
  constexpr int kJobs = 6;
  std::barrier meet(kJobs);  // every job waits for all others: passes only if all run at once
  std::latch finished(kJobs);
  std::atomic<int> ok{0};
  for (int i = 0; i < kJobs; ++i) {
    run_blocking<int>(
        rt,
        [&] {
          meet.arrive_and_wait();
          return Result(1);
        },
        [&](Result r) {
          ok += r.value_or(0);
          finished.count_down();
        });
  }
  finished.wait();
  EXPECT_EQ(ok.load(), kJobs);
  EXPECT_LE(rt.blocking_threads(), 8u);
}

TEST(TaskRuntime, IdleBlockingThreadsLeave) {
  TaskRuntime rt(1, 4, std::chrono::milliseconds(20));
  EXPECT_EQ(run_and_wait(rt, [] { return Result(1); }), Result(1));
  EXPECT_TRUE(test::wait_until([&] { return rt.blocking_threads() == 0; })) << rt.blocking_threads();
  EXPECT_EQ(run_and_wait(rt, [] { return Result(2); }), Result(2));
}

TEST(TaskRuntime, JobsDroppedAtShutdownReportCancelled) {
  auto rt = std::make_unique<TaskRuntime>(1, 1);
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::promise<Result> first, second;
  std::promise<void> started;
  run_blocking<int>(
      *rt,
      [gate, &started] {
        started.set_value();
        gate.wait();
        return Result(1);
      },
      [&](Result r) { first.set_value(r); });
  started.get_future().wait();
  run_blocking<int>(
      *rt, [] { return Result(2); }, [&](Result r) { second.set_value(r); });
  std::thread stopper([&] { rt->shutdown(); });
  // The queued job is dropped while the running one still holds the only thread.
  auto dropped = second.get_future().get();
  ASSERT_FALSE(dropped);
  EXPECT_TRUE(dropped.error().starts_with("task ") && dropped.error().ends_with(" was cancelled")) << dropped.error();
  release.set_value();
  stopper.join();
  EXPECT_EQ(first.get_future().get(), Result(1));
  // After shutdown new work is dropped at once.
  std::promise<Result> late;
  run_blocking<int>(
      *rt, [] { return Result(3); }, [&](Result r) { late.set_value(r); });
  EXPECT_FALSE(late.get_future().get());
}

TEST(TaskRuntime, TheEndsStopDropsWhatIsQueuedAndOfferedLaterAndRaisesTheStopFlag) {
  // A task runs and a blocking job waits behind one on the only thread as the end stops the
  // runtime: the queued job is dropped, as are a task and a job offered afterwards, none of them
  // run; the running one sees the flag that renders test, and the runtime is idle once it ends.
  TaskRuntime rt(1, 1);
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::latch started(1);
  std::atomic<bool> saw_stop{false};
  std::atomic<int> ran{0}, dropped{0};
  rt.spawn_blocking(
      [&, gate](std::uint64_t) {
        started.count_down();
        gate.wait();
        saw_stop = rt.stop_flag().load();
      },
      nullptr);
  started.wait();
  const auto count_run = [&](std::uint64_t) { ++ran; };
  const auto count_dropped = [&](std::uint64_t) { ++dropped; };
  rt.spawn_blocking(count_run, count_dropped);
  EXPECT_FALSE(rt.stop_flag().load());
  rt.stop();
  EXPECT_TRUE(rt.stop_flag().load());
  rt.spawn_blocking(count_run, count_dropped);
  rt.spawn(count_run, count_dropped);
  EXPECT_EQ(dropped.load(), 3);
  EXPECT_FALSE(rt.wait_idle(std::chrono::steady_clock::now() + std::chrono::milliseconds(20)));
  release.set_value();
  EXPECT_TRUE(rt.wait_idle(std::chrono::steady_clock::now() + test::kLoadedMachineLimit));
  EXPECT_TRUE(saw_stop.load());
  EXPECT_EQ(ran.load(), 0);
  rt.shutdown();
}

TEST(TaskRuntime, WorkRunsWithNoStateLockHeld) {
  auto state = new_app_state();
  lq::core::Rgb16Image source{{1, 2, 3}, 1, 1};
  ASSERT_TRUE(install_document(*state, new_document(1, "a", "a", 8, {}, source,
                                                    lq::core::RgbaImage(1, 1, lq::Floats{0, 0, 0, 1}), {}, 0)));
  // A body that takes and stores the document itself finishes: the guards hold nothing while work runs.
  const Result r = run_and_wait(task_runtime(), [&]() -> Result {
    auto doc = require_document(*state);
    if (!doc) return std::unexpected(doc.error());
    auto updated = copy_document(**doc);
    updated->name = "b";
    if (auto c = commit_document(*state, updated); !c) return std::unexpected(c.error());
    return Result(static_cast<int>((*require_document(*state))->name.size()));
  });
  EXPECT_EQ(r, Result(1));
  EXPECT_EQ((*require_document(*state))->name, "b");
}

TEST(TaskRuntime, APanickingTaskIsAnsweredAndTheNextCommandWorks) {
  // The async half of a command: a task whose body panics answers the panic text on its route.
  auto route = std::make_shared<test::RecordingRoute>();
  task_runtime().spawn([route](std::uint64_t) {
    run_blocking<ReplyValue>(
        task_runtime(), []() -> Outcome { throw std::logic_error("boom"); },
        [route](Outcome o) { deliver(*route, std::move(o)); });
  });
  const test::Reply r = route->wait();
  EXPECT_EQ(r.kind, test::Reply::Error);
  EXPECT_TRUE(r.text.ends_with(R"(panicked with message "boom")")) << r.text;

  auto state = new_app_state();
  EXPECT_EQ(test::call(*state, "auto_basic").text,
            "Open a photo first — File ▸ Open (Ctrl+O) or drop one on the window.");
}

DocumentHandle tiny_document(std::uint32_t key) {
  return new_document(key, "a.jpg", "/photos/a.jpg", 8, PhotoInfo{}, lq::core::Rgb16Image{{1, 2, 3}, 1, 1},
                      lq::core::RgbaImage(1, 1, lq::Floats{0, 0, 0, 1}), std::nullopt, 0);
}

TEST(Dispatch, OverlappingCallsAreAnsweredSeparately) {
  auto state = new_app_state();
  ASSERT_TRUE(install_document(*state, tiny_document(1)));
  constexpr int kCalls = 64;
  std::vector<std::shared_ptr<test::RecordingRoute>> routes;
  std::vector<std::thread> callers;
  for (int i = 0; i < kCalls; ++i) routes.push_back(std::make_shared<test::RecordingRoute>());
  for (int i = 0; i < kCalls; ++i) {
    callers.emplace_back([&, i] {
      Request req;
      req.name = i % 2 ? "render_native" : "document_path";
      req.payload = Json::parse(fmt::format(R"({{"width":{},"steps":[]}})", 100 + i));
      invoke_handler(*state, std::move(req), routes[static_cast<std::size_t>(i)]);
    });
  }
  for (auto& t : callers) t.join();
  for (int i = 0; i < kCalls; ++i) {
    const test::Reply r = routes[static_cast<std::size_t>(i)]->wait();
    EXPECT_EQ(r.count, 1);
    if (i % 2) {
      // The 1 x 1 photo's raw pixel reply.
      EXPECT_EQ(r.kind, test::Reply::Bytes);
      EXPECT_EQ(r.bytes.size(), 8u + 4);
    } else {
      EXPECT_EQ(r.text, R"(["a.jpg","/photos",1])");
    }
  }
}

}  // namespace
}  // namespace lq::app

namespace lq::app {
namespace {

TEST(ProgramThreads, AreCountedFromBeforeTheyRunUntilWhatTheyHoldIsGone) {
  // The end waits for the program's threads: one just started counts before its body runs, and
  // until what its body held is gone, not only until the body returns.
  struct SlowToLetGo {
    std::shared_ptr<std::atomic<bool>> gone = std::make_shared<std::atomic<bool>>(false);
    ~SlowToLetGo() {
      if (!gone) return;  // a moved-from copy
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      gone->store(true);
    }
    SlowToLetGo() = default;
    SlowToLetGo(SlowToLetGo&& other) noexcept : gone(std::move(other.gone)) {}
  };
  std::promise<void> go;
  std::shared_future<void> gate = go.get_future().share();
  SlowToLetGo held;
  const auto gone = held.gone;
  auto holder = std::make_shared<SlowToLetGo>(std::move(held));
  start_program_thread([gate, holder = std::move(holder)] { gate.wait(); });
  EXPECT_FALSE(program_threads_ended(std::chrono::steady_clock::now())) << "not counted before it ran";
  go.set_value();
  ASSERT_TRUE(program_threads_ended(std::chrono::steady_clock::now() + std::chrono::seconds(60)));
  EXPECT_TRUE(gone->load()) << "the count was given back before what the body held was gone";
}

}  // namespace
}  // namespace lq::app

#include "lq/core/par.h"

#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <atomic>
#include <cstdint>
#include <thread>

namespace lq::par {

std::size_t thread_count() { return tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism); }

struct ThreadLimit::Impl {
  tbb::global_control control;
  explicit Impl(std::size_t n) : control(tbb::global_control::max_allowed_parallelism, n == 0 ? 1 : n) {}
};

ThreadLimit::ThreadLimit(std::size_t threads) : impl_(std::make_unique<Impl>(threads)) {}
ThreadLimit::~ThreadLimit() = default;

namespace {
// Parallel loops started so far: a new one ends the wait of the threads woken ahead.
std::atomic<std::uint64_t> loops_started{0};
}  // namespace

// A pool thread that has slept since the last render is late to join the first loop of the next
// one (on a virtual machine, where waking an idle processor is slow), and the loop waits for the
// work it left: after a pause the first loop of a preview takes much longer
// (docs/speed-preview-window.md). Woken when the call arrives, the threads are ready by the time
// the loop starts.
void wake_ahead(std::chrono::microseconds hold) {
  const std::uint64_t seen = loops_started.load(std::memory_order_relaxed);
  const auto until = std::chrono::steady_clock::now() + hold;
  const std::size_t threads = thread_count();
  for (std::size_t i = 1; i < threads; ++i)
    tbb::this_task_arena::enqueue([seen, until] {
      while (loops_started.load(std::memory_order_relaxed) == seen && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    });
}

namespace detail {
void run_range(std::size_t n, std::size_t grain, const std::function<void(std::size_t, std::size_t)>& body) {
  loops_started.fetch_add(1, std::memory_order_relaxed);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, grain),
                    [&](const tbb::blocked_range<std::size_t>& r) { body(r.begin(), r.end()); });
}
}  // namespace detail

}  // namespace lq::par

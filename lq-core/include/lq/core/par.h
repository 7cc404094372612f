#pragma once
// The engine's data-parallel pool: a thin layer over oneTBB so that every per-pixel loop
// goes through one place, and tests and benchmarks can limit the number of threads.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace lq::par {

// Number of threads the pool may use right now.
std::size_t thread_count();

// Wakes the pool's threads for parallel work about to start (a render the page has just asked
// for) and keeps them ready until the next parallel loop begins or `hold` has passed; waiting,
// they give way to any other thread that can run. Returns at once.
void wake_ahead(std::chrono::microseconds hold);

// Limits the pool to `threads` threads (1 = serial) while the object lives.
class ThreadLimit {
 public:
  explicit ThreadLimit(std::size_t threads);
  ~ThreadLimit();
  ThreadLimit(const ThreadLimit&) = delete;
  ThreadLimit& operator=(const ThreadLimit&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

namespace detail {
void run_range(std::size_t n, std::size_t grain, const std::function<void(std::size_t, std::size_t)>& body);
}

// Calls body(begin, end) over [0, n) in chunks of about `grain` items, in parallel.
template <class F>
void for_chunks(std::size_t n, std::size_t grain, F&& body) {
  if (n == 0) return;
  if (grain == 0) grain = 1;
  if (n <= grain) {
    body(std::size_t{0}, n);
    return;
  }
  detail::run_range(n, grain, std::function<void(std::size_t, std::size_t)>(std::ref(body)));
}

// Calls body(row) for every row in [0, rows), in parallel.
template <class F>
void for_rows(std::size_t rows, F&& body) {
  for_chunks(rows, 1, [&](std::size_t b, std::size_t e) {
    for (std::size_t r = b; r < e; ++r) body(r);
  });
}

// Deterministic reduction: [0, n) is cut into fixed chunks of `grain` items whatever the
// number of threads; map(begin, end) gives each chunk's partial value and the partials are
// combined in chunk order, so the result never depends on scheduling.
template <class T, class Map, class Combine>
T reduce(std::size_t n, std::size_t grain, T init, Map&& map, Combine&& combine) {
  if (grain == 0) grain = 1;
  const std::size_t chunks = n == 0 ? 0 : (n + grain - 1) / grain;
  std::vector<T> parts(chunks, init);
  for_chunks(chunks, 1, [&](std::size_t b, std::size_t e) {
    for (std::size_t c = b; c < e; ++c) {
      const std::size_t lo = c * grain;
      const std::size_t hi = lo + grain < n ? lo + grain : n;
      parts[c] = map(lo, hi);
    }
  });
  T acc = init;
  for (auto& p : parts) acc = combine(acc, p);
  return acc;
}

}  // namespace lq::par

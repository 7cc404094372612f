#include "lq/core/par.h"

#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>

namespace lq::par {

std::size_t thread_count() { return tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism); }

struct ThreadLimit::Impl {
  tbb::global_control control;
  explicit Impl(std::size_t n) : control(tbb::global_control::max_allowed_parallelism, n == 0 ? 1 : n) {}
};

ThreadLimit::ThreadLimit(std::size_t threads) : impl_(std::make_unique<Impl>(threads)) {}
ThreadLimit::~ThreadLimit() = default;

namespace detail {
void run_range(std::size_t n, std::size_t grain, const std::function<void(std::size_t, std::size_t)>& body) {
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, grain),
                    [&](const tbb::blocked_range<std::size_t>& r) { body(r.begin(), r.end()); });
}
}  // namespace detail

}  // namespace lq::par

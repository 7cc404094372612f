// Plane blurs on a 24-megapixel plane, one thread against all threads. Every benchmark reports
// the plane's size as its bytes processed, so the copy's GB/s is the yardstick of the box blur's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>

#include "lq/core/blur.h"
#include "lq/core/par.h"

namespace {

constexpr std::size_t kWidth = 6000;
constexpr std::size_t kHeight = 4000;

const std::vector<float>& plane() {
  static const std::vector<float> p = [] {
    std::vector<float> v(kWidth * kHeight);
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> d(0.0f, 1.0f);
    for (float& x : v) x = d(rng);
    return v;
  }();
  return p;
}

// Argument 0 is the thread count: 1, or 0 for all threads.
std::unique_ptr<lq::par::ThreadLimit> limit(const benchmark::State& state) {
  return state.range(0) == 1 ? std::make_unique<lq::par::ThreadLimit>(1) : nullptr;
}

void finish(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kWidth * kHeight * sizeof(float)));
  state.counters["threads"] = static_cast<double>(lq::par::thread_count());
}

void BM_PlaneCopy(benchmark::State& state) {
  const auto l = limit(state);
  const auto& src = plane();
  // Into the same kind of buffer the blurs return, spread over the same pool: the blur's
  // throughput is then compared with plain memory traffic, like for like.
  for (auto _ : state) {
    lq::Floats out(src.size());
    lq::par::for_chunks(src.size(), std::size_t{1} << 16, [&](std::size_t b, std::size_t e) {
      std::copy(src.begin() + static_cast<std::ptrdiff_t>(b), src.begin() + static_cast<std::ptrdiff_t>(e),
                out.begin() + static_cast<std::ptrdiff_t>(b));
    });
    benchmark::DoNotOptimize(out.data());
  }
  finish(state);
}

void BM_BoxBlur(benchmark::State& state) {
  const auto l = limit(state);
  const double radius = static_cast<double>(state.range(1));
  for (auto _ : state) {
    auto out = lq::core::box_blur_plane(plane(), kWidth, kHeight, radius, nullptr);
    benchmark::DoNotOptimize(out->data());
  }
  finish(state);
}

void BM_GaussianBlur(benchmark::State& state) {
  const auto l = limit(state);
  const double radius = static_cast<double>(state.range(1));
  for (auto _ : state) {
    auto out = lq::core::gaussian_blur_plane(plane(), kWidth, kHeight, radius, nullptr);
    benchmark::DoNotOptimize(out->data());
  }
  finish(state);
}

}  // namespace

BENCHMARK(BM_PlaneCopy)->Args({1})->Args({0})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BoxBlur)
    ->ArgsProduct({{1, 0}, {33, 180}})
    ->ArgNames({"threads1", "radius"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_GaussianBlur)
    ->ArgsProduct({{1, 0}, {33}})
    ->ArgNames({"threads1", "radius"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Shared filter primitives on a 12-megapixel picture: the gamma luma plane and the
// whole-buffer clamp, on one thread and on all threads.
#include <benchmark/benchmark.h>

#include <thread>

#include "lq/core/filters.h"
#include "lq/core/par.h"

namespace {

using namespace lq::core;

const RgbaImage& image_12mp() {
  static const RgbaImage img = [] {
    std::vector<float> v(std::size_t{4000} * 3000 * 4);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>((i * 2654435761u >> 12) % 1200) / 1000.0f;
    return RgbaImage(4000, 3000, std::move(v));
  }();
  return img;
}

std::size_t filter_threads(const benchmark::State& state) {
  return state.range(0) == 0 ? std::thread::hardware_concurrency() : static_cast<std::size_t>(state.range(0));
}

void BM_luma_plane_12mp(benchmark::State& state) {
  const auto& img = image_12mp();
  lq::par::ThreadLimit limit(filter_threads(state));
  for (auto _ : state) benchmark::DoNotOptimize(luma_plane(img));
  state.counters["threads"] = static_cast<double>(filter_threads(state));
}

void BM_clamp_unit_parallel_12mp(benchmark::State& state) {
  RgbaImage img = image_12mp();
  lq::par::ThreadLimit limit(filter_threads(state));
  for (auto _ : state) {
    clamp_unit_parallel(img.pixels);
    benchmark::DoNotOptimize(img.pixels.data());
  }
  state.counters["threads"] = static_cast<double>(filter_threads(state));
}

}  // namespace

// Arg 1: one thread; arg 0: every thread of the machine.
BENCHMARK(BM_luma_plane_12mp)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_clamp_unit_parallel_12mp)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// Conversions of full-size pictures: the preview downscale of a 24-megapixel source and the
// 8-bit quantisation of a 24-megapixel image, on one thread and on all threads.
#include <benchmark/benchmark.h>

#include <thread>

#include "lq/core/image.h"
#include "lq/core/par.h"

namespace {

using namespace lq::core;

const Rgb16Image& source_24mp() {
  static const Rgb16Image s = [] {
    Samples16 v(std::size_t{6000} * 4000 * 3);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::uint16_t>(i * 2654435761u >> 16);
    return wrap_rgb16(6000, 4000, std::move(v));
  }();
  return s;
}

const RgbaImage& image_24mp() {
  static const RgbaImage img = source_region(source_24mp(), {0, 0, 6000, 4000});
  return img;
}

std::size_t threads_of(const benchmark::State& state) {
  return state.range(0) == 0 ? std::thread::hardware_concurrency() : static_cast<std::size_t>(state.range(0));
}

void BM_source_to_width_1600(benchmark::State& state) {
  const auto& s = source_24mp();
  lq::par::ThreadLimit limit(threads_of(state));
  for (auto _ : state) benchmark::DoNotOptimize(source_to_width(s, 1600));
  state.counters["threads"] = static_cast<double>(threads_of(state));
}

void BM_image_to_8bit_24mp(benchmark::State& state) {
  const auto& img = image_24mp();
  lq::par::ThreadLimit limit(threads_of(state));
  for (auto _ : state) benchmark::DoNotOptimize(image_to_8bit(img, 4));
  state.counters["threads"] = static_cast<double>(threads_of(state));
}

}  // namespace

// Arg 1: one thread; arg 0: every thread of the machine.
BENCHMARK(BM_source_to_width_1600)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_image_to_8bit_24mp)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();

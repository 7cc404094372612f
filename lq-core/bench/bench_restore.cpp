// Restoration tools on a 24-megapixel picture (6000 x 4000), on one thread and on all threads:
// dust detection, dust removal with 60 spots, fringe removal and the noise level.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <thread>

#include "lq/core/par.h"
#include "lq/core/render_context.h"
#include "lq/core/restore/dust.h"
#include "lq/core/restore/fringes.h"
#include "lq/core/restore/noise_level.h"

namespace {

using namespace lq::core;

// Times four restoration calls on two synthetic inputs: a float RGBA picture for the dust and
// fringe tools, and interleaved 16-bit RGB samples for the noise estimate. Both inputs are
// function-local statics, built on first use and then shared by the benchmarks. Each benchmark
// holds a ThreadLimit around its loop; the two that consume their picture work on a fresh copy per
// iteration, made while the clock is stopped.
constexpr std::size_t kW = 6000, kH = 4000;

// Smooth gradients with fine grain and a few dark dips.
const RgbaImage& image_24mp() {
  static const RgbaImage img = [] {
    RgbaImage out = new_image(kW, kH);
    lq::par::for_rows(kH, [&](std::size_t y) {
      float* row = out.row(y);
      for (std::size_t x = 0; x < kW; ++x) {
        // The hash of x and y modulo 64 gives grain from 0 to 63/64 of 0.004. It depends on the
        // position alone, so the picture is the same however the rows are split among threads.
        const float grain = static_cast<float>(((x * 2654435761u + y * 40503u) >> 13) % 64) / 64.0f * 0.004f;
        const float base = 0.25f + 0.5f * static_cast<float>(x) / kW + grain;
        row[x * 4 + 0] = base;
        row[x * 4 + 1] = base * (0.9f + 0.1f * static_cast<float>(y) / kH);
        // Blue is a checkerboard of 300-pixel squares: x = 300, y = 0 sums to 1 and gives 0.95,
        // while x = 300, y = 300 sums to 2 and follows base. The hard edges lie on top of the
        // smooth gradients.
        row[x * 4 + 2] = (x / 300 + y / 300) % 2 ? 0.95f : base * 0.8f;
        row[x * 4 + 3] = 1.0f;
      }
    });
    return out;
  }();
  return img;
}

const std::vector<std::uint16_t>& source_24mp() {
  static const std::vector<std::uint16_t> px = [] {
    std::vector<std::uint16_t> v(kW * kH * 3);
    lq::par::for_chunks(v.size(), 1 << 16, [&](std::size_t b, std::size_t e) {
      // Values stay within 20000 to 21999, which fits 16 bits; i = 1 gives 162013 % 2000 = 13,
      // hence 20013. Since i counts samples rather than pixels, a chunk may begin in the middle of
      // a pixel.
      for (std::size_t i = b; i < e; ++i) v[i] = static_cast<std::uint16_t>(20000 + (i * 2654435761u >> 14) % 2000);
    });
    return v;
  }();
  return px;
}

// Serves both the limit and the reported counter, so the counter shows the number asked for, not
// one read back from the thread pool.
std::size_t threads(const benchmark::State& state) {
  return state.range(0) == 0 ? std::thread::hardware_concurrency() : static_cast<std::size_t>(state.range(0));
}

void BM_find_dust_spots_24mp(benchmark::State& state) {
  // Fetched before the limit is set, so building the picture is neither slowed to one thread nor
  // timed.
  const auto& img = image_24mp();
  lq::par::ThreadLimit limit(threads(state));
  for (auto _ : state) benchmark::DoNotOptimize(find_dust_spots(img));
  state.counters["threads"] = static_cast<double>(threads(state));
}

void BM_remove_dust_spots_60_24mp(benchmark::State& state) {
  std::vector<DustSpot> spots;
  // From i = 0 to 59 the first two values run from 0.05 and 0.1 to 0.935 and 0.867, and the third
  // from 0.002 to 0.0079.
  for (int i = 0; i < 60; ++i) spots.push_back({0.05 + 0.015 * i, 0.1 + 0.013 * i, 0.002 + 0.0001 * i});
  lq::par::ThreadLimit limit(threads(state));
  for (auto _ : state) {
    // The call takes over the image it is given, so each iteration needs its own copy; copying 96
    // million floats would otherwise count as dust removal.
    state.PauseTiming();
    RgbaImage img = image_24mp();
    state.ResumeTiming();
    benchmark::DoNotOptimize(remove_dust_spots(std::move(img), spots, 1.0, RenderContext{}));
  }
  state.counters["threads"] = static_cast<double>(threads(state));
}

void BM_remove_fringes_24mp(benchmark::State& state) {
  lq::par::ThreadLimit limit(threads(state));
  for (auto _ : state) {
    state.PauseTiming();
    RgbaImage img = image_24mp();
    state.ResumeTiming();
    benchmark::DoNotOptimize(
        remove_fringes(std::move(img), FringeSettings{0.6, 315, 0.3, 135, 0.2, -0.2}, RenderContext{}));
  }
  state.counters["threads"] = static_cast<double>(threads(state));
}

void BM_estimate_noise_level_24mp(benchmark::State& state) {
  const auto& px = source_24mp();
  lq::par::ThreadLimit limit(threads(state));
  for (auto _ : state) benchmark::DoNotOptimize(estimate_noise_level(px, kW, kH));
  state.counters["threads"] = static_cast<double>(threads(state));
}

}  // namespace

// Arg 1: one thread; arg 0: every thread of the machine.
BENCHMARK(BM_find_dust_spots_24mp)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_remove_dust_spots_60_24mp)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_remove_fringes_24mp)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_estimate_noise_level_24mp)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

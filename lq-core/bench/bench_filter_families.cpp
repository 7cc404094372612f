// One kernel of each filter family (light, colour, landscape, monochrome) on a 24-megapixel
// picture, on one thread and on all threads. Each iteration filters the previous result in
// place, so no copy of the picture is timed.
#include <benchmark/benchmark.h>

#include <cmath>
#include <thread>

#include "lq/core/filters.h"
#include "lq/core/par.h"

namespace {

using namespace lq::core;

RgbaImage picture_24mp() {
  const std::size_t w = 6000, h = 4000;
  std::vector<float> v(w * h * 4);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      float* p = v.data() + (y * w + x) * 4;
      const double t = double(x) / double(w), s = double(y) / double(h);
      p[0] = float(0.4 + 0.35 * std::sin(t * 40.0 + s * 7.0));
      p[1] = float(0.45 + 0.3 * std::cos(t * 23.0 - s * 11.0));
      p[2] = float(s < 0.4 ? 0.8 : 0.2 + 0.15 * std::sin(t * 70.0));
      p[3] = 1.0f;
    }
  return RgbaImage(w, h, std::move(v));
}

std::size_t threads_of(const benchmark::State& state) {
  return state.range(0) == 0 ? std::thread::hardware_concurrency() : static_cast<std::size_t>(state.range(0));
}

void run_kernel(benchmark::State& state, std::string_view id) {
  RgbaImage img = picture_24mp();
  lq::par::ThreadLimit limit(threads_of(state));
  for (auto _ : state) {
    auto out = run_filter_step(id, std::move(img), {}, {});
    if (!out) {
      state.SkipWithError("filter failed");
      return;
    }
    img = std::move(*out);
    benchmark::DoNotOptimize(img.pixels.data());
  }
  state.counters["threads"] = static_cast<double>(threads_of(state));
}

void BM_light_center_focus_24mp(benchmark::State& s) { run_kernel(s, "filter.center-focus"); }
void BM_colour_color_grading_24mp(benchmark::State& s) { run_kernel(s, "filter.color-grading"); }
void BM_landscape_sky_enhance_24mp(benchmark::State& s) { run_kernel(s, "filter.sky-enhance"); }
void BM_mono_bw_24mp(benchmark::State& s) { run_kernel(s, "filter.bw"); }

}  // namespace

// Arg 1: one thread; arg 0: every thread of the machine.
BENCHMARK(BM_light_center_focus_24mp)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_colour_color_grading_24mp)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_landscape_sky_enhance_24mp)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_mono_bw_24mp)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// core.basic with a typical edit on a preview and on a 24-megapixel picture, on one thread
// and on every thread of the machine.
#include <benchmark/benchmark.h>

#include <cmath>
#include <optional>
#include <thread>
#include <vector>

#include "lq/core/basic.h"
#include "lq/core/par.h"
#include "bench_pictures.h"

namespace {

using namespace lq::core;

using bench::test_picture;

BasicParams typical_edit() {
  // clang-format off
  return resolve_basic_parameters(ParamMap{{"exposure", 0.3},   {"contrast", 20},  {"highlights", -40},
                                           {"shadows", 35},     {"whites", 10},    {"blacks", -10},
                                           {"clarity", 25},     {"texture", 15},   {"dehaze", 10},
                                           {"vibrance", 20},    {"sat_blue", 15},  {"hue_orange", -10},
                                           {"lum_green", 10},   {"vignette", -25}, {"grain", 15},
                                           {"glow", 20}});
  // clang-format on
}

// Arguments: width, height, threads (0 = every thread).
void BM_BasicTypicalEdit(benchmark::State& state) {
  const std::size_t threads = state.range(2) == 0 ? std::thread::hardware_concurrency() : state.range(2);
  lq::par::ThreadLimit limit(threads);
  const RgbaImage source = test_picture(state.range(0), state.range(1));
  const BasicParams params = typical_edit();
  const RenderContext context;
  std::optional<RgbaImage> last;
  for (auto _ : state) {
    // Each round renders a fresh copy of the picture in place, as the pipeline does for an
    // unblended step; copying it and releasing the previous result are not timed.
    state.PauseTiming();
    last.reset();
    RgbaImage image = source;
    state.ResumeTiming();
    auto out = apply_basic_in_place(std::move(image), params, context);
    if (!out) {
      state.SkipWithError("cancelled");
      return;
    }
    last = std::move(*out);
    benchmark::DoNotOptimize(last->pixels.data());
  }
  state.counters["threads"] = static_cast<double>(threads);
  state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(1));
}

BENCHMARK(BM_BasicTypicalEdit)
    ->ArgNames({"w", "h", "threads"})
    ->Args({1600, 1067, 1})
    ->Args({1600, 1067, 0})
    ->Args({6000, 4000, 1})
    ->Args({6000, 4000, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

}  // namespace

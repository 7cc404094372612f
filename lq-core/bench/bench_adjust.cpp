// core.structure with its defaults and a 33-point LUT on a 24-megapixel picture, on one thread
// and on every thread of the machine.
#include <benchmark/benchmark.h>

#include <cmath>
#include <optional>
#include <thread>
#include <vector>

#include "lq/core/adjust/lut.h"
#include "lq/core/adjust/structure.h"
#include "lq/core/par.h"
#include "bench_pictures.h"
#include "lq/core/restore.h"

namespace {

using namespace lq::core;

using bench::test_picture;

std::size_t threads_of(const benchmark::State& state) {
  return state.range(2) == 0 ? std::thread::hardware_concurrency() : static_cast<std::size_t>(state.range(2));
}

// Arguments: width, height, threads (0 = every thread).
void BM_Structure(benchmark::State& state) {
  const std::size_t threads = threads_of(state);
  lq::par::ThreadLimit limit(threads);
  const RgbaImage source = test_picture(state.range(0), state.range(1));
  RenderContext context;
  context.full_size = true;
  std::optional<RgbaImage> last;
  for (auto _ : state) {
    state.PauseTiming();
    last.reset();  // releasing the previous result and copying the input, which the step takes over, are not timed
    RgbaImage input = copy_image(source);
    state.ResumeTiming();
    auto out = apply_structure(std::move(input), StructureParams{}, context);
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

// A 33-point table that bends every channel (a gentle S-curve with a cross-talk of the others).
LutTable look_table() {
  const std::size_t n = 33;
  LutTable t;
  t.size = n;
  t.values.resize(n * n * n * 3);
  for (std::size_t b = 0; b < n; ++b)
    for (std::size_t g = 0; g < n; ++g)
      for (std::size_t r = 0; r < n; ++r) {
        const double c[3] = {r / 32.0, g / 32.0, b / 32.0};
        for (std::size_t k = 0; k < 3; ++k) {
          const double s = c[k] * c[k] * (3.0 - 2.0 * c[k]);
          const double v = 0.8 * s + 0.1 * c[(k + 1) % 3] + 0.1 * c[(k + 2) % 3];
          t.values[3 * (r + n * (g + n * b)) + k] = static_cast<float>(std::round(v * 65535.0) / 65535.0);
        }
      }
  return t;
}

void BM_Lut33(benchmark::State& state) {
  const std::size_t threads = threads_of(state);
  lq::par::ThreadLimit limit(threads);
  const RgbaImage source = test_picture(state.range(0), state.range(1));
  const LutTable table = look_table();
  std::optional<RgbaImage> image;
  for (auto _ : state) {
    state.PauseTiming();
    image = source;  // the step works in place on its own copy; the copy is not timed
    state.ResumeTiming();
    apply_lut(table, *image, 1.0);
    benchmark::DoNotOptimize(image->pixels.data());
  }
  state.counters["threads"] = static_cast<double>(threads);
  state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(1));
}

BENCHMARK(BM_Structure)
    ->ArgNames({"w", "h", "threads"})
    ->Args({6000, 4000, 1})
    ->Args({6000, 4000, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

BENCHMARK(BM_Lut33)
    ->ArgNames({"w", "h", "threads"})
    ->Args({6000, 4000, 1})
    ->Args({6000, 4000, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

}  // namespace

// Skin smoothing and background blur on a 6000 x 4000 synthetic portrait with synthetic AI maps
// (1280 x 853 grid), one thread against all threads.
#include <benchmark/benchmark.h>

#include <memory>

#include "lq/core/filters.h"
#include "lq/core/par.h"
#include "lq/core/testing/synthetic_maps.h"

namespace {

using namespace lq::core;

const RgbaImage& portrait_24mp() {
  static const RgbaImage picture = testing::synthetic_face_photo(6000, 4000);
  return picture;
}

const AiMaps& portrait_maps() {
  static const AiMaps maps = testing::synthetic_face_maps(1280, 853);
  return maps;
}

void run(benchmark::State& state, std::string_view id) {
  const auto limit = state.range(0) == 1 ? std::make_unique<lq::par::ThreadLimit>(1) : nullptr;
  RenderContext context;
  context.ai_maps = &portrait_maps();
  context.full_size = true;
  const ParamMap params;
  for (auto _ : state) {
    auto out = run_filter_step(id, portrait_24mp(), params, context);
    benchmark::DoNotOptimize(out->pixels.data());
  }
  state.counters["threads"] = static_cast<double>(lq::par::thread_count());
}

void BM_SkinSmoothing24MP(benchmark::State& state) { run(state, "filter.skin-smoothing"); }
void BM_BackgroundBlur24MP(benchmark::State& state) { run(state, "filter.background-blur"); }

}  // namespace

// Argument: threads (1, or 0 for all).
BENCHMARK(BM_SkinSmoothing24MP)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BackgroundBlur24MP)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

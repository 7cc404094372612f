// The detail filters on a 24-megapixel picture (6000 x 4000), one thread against all threads:
// noise reduction with its defaults, local contrast with its defaults, and the guided filter
// at the luminance radius noise reduction uses on such a picture.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>

#include "lq/core/filters.h"
#include "lq/core/filters/guided.h"
#include "lq/core/par.h"

namespace {

using namespace lq::core;

constexpr std::size_t kWidth = 6000;
constexpr std::size_t kHeight = 4000;

// Smooth shapes with grain on top, so the noise measurement has something to find.
const RgbaImage& picture_24mp() {
  static const RgbaImage img = [] {
    std::vector<float> v(kWidth * kHeight * 4);
    std::mt19937 rng(7);
    std::normal_distribution<float> grain(0.0f, 0.02f);
    for (std::size_t y = 0; y < kHeight; ++y)
      for (std::size_t x = 0; x < kWidth; ++x) {
        float* p = v.data() + (y * kWidth + x) * 4;
        const float base = ((x / 500 + y / 400) % 2) ? 0.55f : 0.2f;
        p[0] = base + grain(rng);
        p[1] = 0.8f * base + grain(rng);
        p[2] = 0.6f * base + grain(rng);
        p[3] = 1.0f;
      }
    return RgbaImage(kWidth, kHeight, std::move(v));
  }();
  return img;
}

// Argument 0 is the thread count: 1, or 0 for all threads.
std::unique_ptr<lq::par::ThreadLimit> limit(const benchmark::State& state) {
  return state.range(0) == 1 ? std::make_unique<lq::par::ThreadLimit>(1) : nullptr;
}

void run_filter(benchmark::State& state, std::string_view id) {
  const auto l = limit(state);
  const auto rows = filter_parameter_defs(id);
  const ParamMap params = resolve_filter_parameters(*rows, {});
  for (auto _ : state) {
    state.PauseTiming();
    RgbaImage img = picture_24mp();
    state.ResumeTiming();
    auto out = apply_filter(id, std::move(img), params, RenderContext{});
    benchmark::DoNotOptimize(out->pixels.data());
  }
  state.counters["threads"] = static_cast<double>(lq::par::thread_count());
}

void BM_NoiseReduction24mp(benchmark::State& state) { run_filter(state, "filter.noise-reduction"); }
void BM_LocalContrast24mp(benchmark::State& state) { run_filter(state, "filter.local-contrast"); }

void BM_GuidedFilter24mp(benchmark::State& state) {
  const auto l = limit(state);
  const Floats luma = luma_plane(picture_24mp());
  for (auto _ : state) {
    auto out = guided_filter(luma, luma, kWidth, kHeight, 5.6, 0.0001, RenderContext{});
    benchmark::DoNotOptimize(out->data());
  }
  state.counters["threads"] = static_cast<double>(lq::par::thread_count());
}

}  // namespace

BENCHMARK(BM_NoiseReduction24mp)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LocalContrast24mp)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GuidedFilter24mp)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

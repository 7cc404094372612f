// The editing renders on a 24-megapixel photo with a typical "core.basic" edit: the preview at
// 1600 pixels (first call with an empty preview cache, then a slider being moved), the quick
// 960-pixel preview that follows a slider of the page's starting edit (back to back, and each
// after a pause as in the window), and the full-size tiled render, on one thread and on every
// thread of the machine. Each preview logs its "[render]" line on standard error.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "lq/app/render/renders.h"
#include "lq/core/par.h"

namespace {

using namespace lq::app;
using lq::core::StepDto;

std::shared_ptr<const Document> photo_24mp() {
  static const std::shared_ptr<const Document> doc = [] {
    const std::size_t w = 6000, h = 4000;
    lq::Samples16 v(w * h * 3);
    lq::par::for_rows(h, [&](std::size_t y) {
      for (std::size_t x = 0; x < w; ++x) {
        const double u = double(x) / w, t = double(y) / h;
        std::uint16_t* p = &v[(y * w + x) * 3];
        p[0] = static_cast<std::uint16_t>(65535 * u * u);
        p[1] = static_cast<std::uint16_t>(65535 * (0.5 + 0.4 * std::sin(12.0 * u + 7.0 * t)));
        p[2] = static_cast<std::uint16_t>(65535 * t * (1.0 - u));
      }
    });
    auto source = lq::core::wrap_rgb16(w, h, std::move(v));
    auto proxy = lq::core::source_to_long_side(source, 2048);
    return std::shared_ptr<const Document>(
        new_document(1, "bench.jpg", "/bench.jpg", 16, {}, std::move(source), std::move(proxy), std::nullopt, 0));
  }();
  return doc;
}

std::vector<StepDto> typical_edit(double exposure) {
  // clang-format off
  return {StepDto{"core.basic",
                  {{"exposure", exposure}, {"contrast", 20},   {"highlights", -40}, {"shadows", 35},
                   {"whites", 10},         {"blacks", -10},    {"clarity", 25},     {"texture", 15},
                   {"dehaze", 10},         {"vibrance", 20},   {"sat_blue", 15},    {"hue_orange", -10},
                   {"lum_green", 10},      {"vignette", -25},  {"grain", 15},       {"glow", 20}},
                  1.0,
                  true}};
  // clang-format on
}

// The page's starting edit (a default "core.basic" step before the first preset's natural
// structure) with its exposure slider at the given value.
std::vector<StepDto> starting_edit(double exposure) {
  // clang-format off
  return {StepDto{"core.basic", {{"exposure", exposure}}, 1.0, true},
          StepDto{"core.structure",
                  {{"structure", 30}, {"fineDetail", 18}, {"mediumDetail", 32}, {"largeDetail", 12},
                   {"strength", 68}, {"haloProtection", 78}, {"highlightProtection", 55}, {"shadowProtection", 62}},
                  1.0,
                  true}};
  // clang-format on
}

std::size_t threads_of(const benchmark::State& state) {
  return state.range(0) == 0 ? std::thread::hardware_concurrency() : static_cast<std::size_t>(state.range(0));
}

// A new document value over the same pixels: empty preview and result caches.
void BM_RenderNativeFirstCall(benchmark::State& state) {
  const std::size_t threads = threads_of(state);
  lq::par::ThreadLimit limit(threads);
  const auto photo = photo_24mp();
  const auto steps = typical_edit(0.3);
  for (auto _ : state) {
    state.PauseTiming();
    auto doc = copy_document(*photo);
    state.ResumeTiming();
    auto reply = render_native_task(*doc, nullptr, nullptr, false, 1600, steps);
    if (!reply) state.SkipWithError(reply.error().c_str());
    benchmark::DoNotOptimize(reply);
  }
  state.counters["threads"] = static_cast<double>(threads);
}

// Calls at `width` while the exposure slider of `edit` moves: the preview source and the width's
// result cache are warm, and the first step changes every call. With `pause_ms`, each call
// comes after a pause (untimed) in which the pool's threads fall asleep, as between the page's
// requests.
void slider_calls(benchmark::State& state, std::uint32_t width, std::vector<StepDto> (*edit)(double), int pause_ms) {
  const std::size_t threads = threads_of(state);
  lq::par::ThreadLimit limit(threads);
  auto doc = copy_document(*photo_24mp());
  (void)render_native_task(*doc, nullptr, nullptr, false, width, edit(0.3));
  int i = 0;
  for (auto _ : state) {
    if (pause_ms > 0) {
      state.PauseTiming();
      std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
      state.ResumeTiming();
    }
    auto reply = render_native_task(*doc, nullptr, nullptr, false, width, edit(0.3 + 0.01 * (++i % 50)));
    if (!reply) state.SkipWithError(reply.error().c_str());
    benchmark::DoNotOptimize(reply);
  }
  state.counters["threads"] = static_cast<double>(threads);
}

// The typical edit at 1600 pixels.
void BM_RenderNativeCachedCall(benchmark::State& state) { slider_calls(state, 1600, typical_edit, 0); }
// The quick preview of the page's starting edit, back to back and as the page asks for it.
void BM_RenderNativeQuickCall(benchmark::State& state) { slider_calls(state, 960, starting_edit, 0); }
void BM_RenderNativeQuickCallAfterPause(benchmark::State& state) { slider_calls(state, 960, starting_edit, 50); }

// Record pass on the 2048-pixel proxy, 1536-pixel tiles, 16-bit encoding of every tile.
void BM_RenderFullSizeTiled(benchmark::State& state) {
  const std::size_t threads = threads_of(state);
  lq::par::ThreadLimit limit(threads);
  const auto doc = photo_24mp();
  const auto steps = typical_edit(0.3);
  for (auto _ : state) {
    auto result = render_full_size(*doc, steps, nullptr, false, [](auto, auto, auto, auto) {});
    if (!result) state.SkipWithError(result.error().c_str());
    benchmark::DoNotOptimize(result);
  }
  state.counters["threads"] = static_cast<double>(threads);
  state.SetItemsProcessed(state.iterations() * 24'000'000);
}

BENCHMARK(BM_RenderNativeFirstCall)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenderNativeCachedCall)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenderNativeQuickCall)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenderNativeQuickCallAfterPause)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(60);
BENCHMARK(BM_RenderFullSizeTiled)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();

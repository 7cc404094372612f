// The AI Denoise tool end to end on a 24-megapixel photo with the runtime's tiny identity model:
// the model run over every part, the plain detail layer, the mix guide, the composition of the
// working source and the rebuilt document. Then the cheap changes that follow it: a strength
// change and an area (one composition each, no model). On one thread of the data-parallel pool and
// on every thread of the machine (the AI runtime keeps its own threads either way).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "lq/app/ai/ai_state.h"
#include "lq/app/commands/ai_restore.h"
#include "lq/app/commands/documents_and_renders.h"
#include "lq/app/core/open_photo.h"
#include "lq/app/core/guards.h"
#include "lq/app/gpu/gpu_state.h"
#include "lq/app/start/app_start.h"
#include "lq/core/par.h"
#include "bench_photos.h"

namespace {

namespace fs = std::filesystem;
using namespace lq::app;

// A models folder with the runtime, the tiny depth model and the identity model as the denoise
// model; the records folder beside it. Both inside the benchmarks' private folder.
struct ModelsFolder {
  fs::path dir = bench::bench_folder() / "ai";
  ModelsFolder() {
    fs::create_directories(dir / "models");
    fs::create_symlink(LQ_AI_RUNTIME_LIBRARY, dir / "models" / "libonnxruntime.so.1");
    fs::create_symlink(fs::path(LQ_AI_TEST_MODELS) / "depth_mean3.onnx",
                       dir / "models" / "depth_anything_v2_vits.onnx");
    fs::create_symlink(fs::path(LQ_AI_TEST_MODELS) / "restore_identity.onnx", dir / "models" / "ai_denoise.onnx");
    ::setenv("LOCALAPPDATA", (dir / "records").string().c_str(), 1);
  }
};

const ModelsFolder& models() {
  static const ModelsFolder folder;
  return folder;
}

// A 6000 x 4000 photo with smooth colour and fine grain, as a document (key 1).
DocumentHandle photo_24mp() {
  static const DocumentHandle doc = [] {
    const std::size_t w = 6000, h = 4000;
    const std::vector<std::uint16_t> px = bench::photo_pixels(w, h, 0.02);
    lq::core::Rgb16Image source = lq::core::wrap_rgb16(w, h, lq::Samples16(px.begin(), px.end()));
    lq::core::RgbaImage proxy = make_proxy(source);
    return DocumentHandle(new_document(1, "photo.tif", "/photos/photo.tif", 16, PhotoInfo{}, std::move(source),
                                       std::move(proxy), std::nullopt, 0));
  }();
  return doc;
}

std::shared_ptr<AppState> tool_state() {
  auto state = new_app_state();
  state->gpu->fields.lock()->mode = GpuMode::Off;
  *state->ai->candidates.lock() = {models().dir / "models"};
  if (!install_document(*state, photo_24mp())) throw std::runtime_error("no document");
  return state;
}

std::size_t threads_of(const benchmark::State& state) {
  return state.range(0) == 0 ? std::thread::hardware_concurrency() : static_cast<std::size_t>(state.range(0));
}

void BM_AiRestoreDenoise24MP(benchmark::State& state) {
  const std::size_t threads = threads_of(state);
  lq::par::ThreadLimit limit(threads);
  auto app = tool_state();
  for (auto _ : state) {
    state.PauseTiming();
    if (!install_document(*app, photo_24mp())) state.SkipWithError("no document");
    state.ResumeTiming();
    if (!ai_restore_body(*app, RestoreKind::denoise, 0.6, std::nullopt, nullptr)) state.SkipWithError("the run failed");
  }
  state.counters["threads"] = static_cast<double>(threads);
}
BENCHMARK(BM_AiRestoreDenoise24MP)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// A strength change and an elliptical area on the applied denoise: each mixes the kept outputs again.
void BM_AiRestoreRemix24MP(benchmark::State& state) {
  const std::size_t threads = threads_of(state);
  lq::par::ThreadLimit limit(threads);
  auto app = tool_state();
  if (!ai_restore_body(*app, RestoreKind::denoise, 0.6, std::nullopt, nullptr)) state.SkipWithError("the run failed");
  const bool area = state.range(1) != 0;
  double value = 0.5;
  for (auto _ : state) {
    value = value == 0.5 ? 0.4 : 0.5;
    const bool ok = area ? ai_restore_area_body(*app, RestoreKind::denoise,
                                                lq::core::ParamMap{{"maskUseEllipse", 1},
                                                                   {"maskW", 100 * value},
                                                                   {"maskH", 40},
                                                                   {"areaOutside", 30}})
                               .has_value()
                         : ai_restore_body(*app, RestoreKind::denoise, value, std::nullopt, nullptr).has_value();
    if (!ok) state.SkipWithError("the re-mix failed");
  }
  state.counters["threads"] = static_cast<double>(threads);
}
BENCHMARK(BM_AiRestoreRemix24MP)
    ->ArgsProduct({{1, 0}, {0, 1}})
    ->ArgNames({"threads", "area"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

}  // namespace

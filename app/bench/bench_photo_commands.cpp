// The photo commands at full size, on one thread and on eight: opening a 24-megapixel JPEG
// (decode, working proxy, the 1600-pixel preview source), exporting a 24-megapixel photo with a
// typical edit to JPEG (render and write; peak_rss_mb is the export's own peak memory), and a batch of ten 6-megapixel
// photos (open, render, resize to a 2048-pixel long side, write).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "lq/app/commands/batch.h"
#include "lq/app/commands/documents_and_renders.h"
#include "lq/app/core/open_photo.h"
#include "lq/app/render/renders.h"
#include "lq/app/start/app_start.h"
#include "lq/core/par.h"
#include "bench_photos.h"

namespace {

using namespace lq::app;
namespace fs = std::filesystem;

using lq::app::bench::bench_folder;
using lq::app::bench::photo_file;

std::vector<lq::core::StepDto> edit() { return lq::app::bench::typical_edit(); }

// The JPEG is written (or found from an earlier run) before the loop, so its cost stays out of the
// time. Each iteration decodes the file again and builds a new document, so no preview cache
// carries over from the iteration before.
void BM_OpenImage24MP(benchmark::State& state) {
  lq::par::ThreadLimit limit(static_cast<std::size_t>(state.range(0)));
  const std::string path = photo_file(6000, 4000, "open.jpg");
  for (auto _ : state) {
    auto opened = open_image_task(path);
    // SkipWithError does not leave the loop by itself; the return does, and keeps the failed
    // result from being dereferenced below.
    if (!opened) return state.SkipWithError(opened.error().c_str());
    auto doc = new_document(1, "open.jpg", path, opened->photo.bits, std::move(opened->photo.meta),
                            std::move(opened->photo.image), std::move(opened->proxy), std::nullopt, 0);
    auto preview = prepare_preview_source(*doc, *doc->source, doc->preview_cache, 1600);
    benchmark::DoNotOptimize(preview);
  }
  state.counters["threads"] = static_cast<double>(state.range(0));
}

// Opening happens once, before the loop: the time covers only render and write, and every
// iteration exports the same document over the same output file.
void BM_ExportJpeg24MP(benchmark::State& state) {
  lq::par::ThreadLimit limit(static_cast<std::size_t>(state.range(0)));
  const std::string path = photo_file(6000, 4000, "export-source.jpg");
  auto opened = open_image_task(path);
  if (!opened) return state.SkipWithError(opened.error().c_str());
  DocumentHandle doc = new_document(1, "export-source.jpg", path, opened->photo.bits, std::move(opened->photo.meta),
                                    std::move(opened->photo.image), std::move(opened->proxy), std::nullopt, 0);
  const std::string out = (bench_folder() / "export-out.jpg").string();
  const auto steps = edit();
  // This has to follow the opening: the peak restarts from the memory held now, so the decoded
  // document still counts but the decoder's temporary memory does not.
  lq::app::bench::reset_peak_rss();
  for (auto _ : state) {
    auto r = export_image_task(*doc, nullptr, false, steps, std::nullopt, out, nullptr);
    if (!r) return state.SkipWithError(r.error().c_str());
  }
  state.counters["threads"] = static_cast<double>(state.range(0));
  state.counters["peak_rss_mb"] = lq::app::bench::peak_rss_mb();
}

void BM_Batch10(benchmark::State& state) {
  lq::par::ThreadLimit limit(static_cast<std::size_t>(state.range(0)));
  std::vector<std::string> photos;
  // Each photo needs its own name, because photo_file returns an existing file of the same name
  // instead of writing another.
  for (int i = 0; i < 10; ++i) photos.push_back(photo_file(3000, 2000, "batch-" + std::to_string(i) + ".jpg"));
  auto app = new_app_state();
  const fs::path out = bench_folder() / "batch-out";
  for (auto _ : state) {
    // This runs inside the timed part; the run on eight threads also deletes the ten files left by
    // the run on one.
    fs::remove_all(out);
    for (const auto& p : photos) {
      auto opened = batch_open_body(*app, p, 2048, false, Clock::now());
      if (!opened) return state.SkipWithError(opened.error().c_str());
      // The job names no source photo: the checks get that through the app state, so each photo is
      // opened and saved before the next one is opened.
      BatchSaveJob job;
      job.steps = edit();
      job.long_side = 2048;
      // Keeps the source's file name, so batch-3.jpg becomes batch-out/batch-3.jpg and no two
      // outputs collide.
      job.output = (out / fs::path(p).filename()).string();
      auto checked = batch_save_checks(*app, std::move(job));
      if (!checked) return state.SkipWithError(checked.error().c_str());
      auto saved = batch_save_task(std::move(*checked));
      if (!saved) return state.SkipWithError(saved.error().c_str());
    }
  }
  state.counters["threads"] = static_cast<double>(state.range(0));
}

// Arg becomes range(0), the thread limit. Real time is reported because the main thread's CPU time
// would miss work done on the pool's other threads.
BENCHMARK(BM_OpenImage24MP)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ExportJpeg24MP)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
// One iteration is the whole batch, so the reported time is for ten photos, not one.
BENCHMARK(BM_Batch10)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

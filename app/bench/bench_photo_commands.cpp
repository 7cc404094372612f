// The photo commands at full size, on one thread and on eight: opening a 24-megapixel JPEG
// (decode, working proxy, the 1600-pixel preview source), exporting a 24-megapixel photo with a
// typical edit to JPEG (render and write), and a batch of ten 6-megapixel photos (open, render,
// resize to a 2048-pixel long side, write).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "lq/app/commands/batch.h"
#include "lq/app/commands/documents_and_renders.h"
#include "lq/app/render/renders.h"
#include "lq/core/par.h"

namespace {

using namespace lq::app;
namespace fs = std::filesystem;

// A private folder for the photos, removed when the program ends.
struct BenchFolder {
  fs::path path;
  BenchFolder() {
    std::string tmpl = (fs::temp_directory_path() / "lq-bench-photos-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    path = tmpl;
  }
  ~BenchFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

const fs::path& bench_folder() {
  static const BenchFolder folder;
  return folder.path;
}

// A JPEG of w x h with smooth colour and fine texture (so that it compresses like a photo).
std::string photo_file(std::size_t w, std::size_t h, const std::string& name) {
  const fs::path p = bench_folder() / name;
  if (fs::exists(p)) return p.string();
  std::vector<std::uint16_t> v(w * h * 3);
  lq::par::for_rows(h, [&](std::size_t y) {
    for (std::size_t x = 0; x < w; ++x) {
      const double u = double(x) / w, t = double(y) / h;
      const double grain = 0.03 * std::sin(double(x * 7 + y * 13));
      std::uint16_t* px = &v[(y * w + x) * 3];
      px[0] = static_cast<std::uint16_t>(65535 * std::clamp(u * u + grain, 0.0, 1.0));
      px[1] = static_cast<std::uint16_t>(65535 * std::clamp(0.5 + 0.4 * std::sin(12.0 * u + 7.0 * t) + grain, 0.0, 1.0));
      px[2] = static_cast<std::uint16_t>(65535 * std::clamp(t * (1.0 - u) + grain, 0.0, 1.0));
    }
  });
  if (!write_photo(p.string(), static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), std::move(v), 8, {})) std::abort();
  return p.string();
}

std::vector<lq::core::StepDto> edit() {
  return {lq::core::StepDto{"core.basic",
                            {{"exposure", 0.3}, {"contrast", 15}, {"highlights", -30}, {"shadows", 25}, {"clarity", 20},
                             {"vibrance", 15}, {"vignette", -20}},
                            1.0,
                            true}};
}

void BM_OpenImage24MP(benchmark::State& state) {
  lq::par::ThreadLimit limit(static_cast<std::size_t>(state.range(0)));
  const std::string path = photo_file(6000, 4000, "open.jpg");
  for (auto _ : state) {
    auto opened = open_image_task(path);
    if (!opened) return state.SkipWithError(opened.error().c_str());
    auto doc = new_document(1, "open.jpg", path, opened->photo.bits, std::move(opened->photo.meta),
                            std::move(opened->photo.image), std::move(opened->proxy), std::nullopt, 0);
    auto preview = prepare_preview_source(*doc, *doc->source, doc->preview_cache, 1600);
    benchmark::DoNotOptimize(preview);
  }
  state.counters["threads"] = static_cast<double>(state.range(0));
}

void BM_ExportImage24MP(benchmark::State& state) {
  lq::par::ThreadLimit limit(static_cast<std::size_t>(state.range(0)));
  const std::string path = photo_file(6000, 4000, "export-source.jpg");
  auto opened = open_image_task(path);
  if (!opened) return state.SkipWithError(opened.error().c_str());
  DocumentHandle doc = new_document(1, "export-source.jpg", path, opened->photo.bits, std::move(opened->photo.meta),
                                    std::move(opened->photo.image), std::move(opened->proxy), std::nullopt, 0);
  const std::string out = (bench_folder() / "export-out.jpg").string();
  const auto steps = edit();
  for (auto _ : state) {
    auto r = export_image_task(*doc, nullptr, false, steps, std::nullopt, out, nullptr);
    if (!r) return state.SkipWithError(r.error().c_str());
  }
  state.counters["threads"] = static_cast<double>(state.range(0));
}

void BM_Batch10(benchmark::State& state) {
  lq::par::ThreadLimit limit(static_cast<std::size_t>(state.range(0)));
  std::vector<std::string> photos;
  for (int i = 0; i < 10; ++i) photos.push_back(photo_file(3000, 2000, "batch-" + std::to_string(i) + ".jpg"));
  auto app = new_app_state();
  const fs::path out = bench_folder() / "batch-out";
  for (auto _ : state) {
    fs::remove_all(out);
    for (const auto& p : photos) {
      auto opened = batch_open_body(*app, p, 2048, false, Clock::now());
      if (!opened) return state.SkipWithError(opened.error().c_str());
      BatchSaveJob job;
      job.steps = edit();
      job.long_side = 2048;
      job.output = (out / fs::path(p).filename()).string();
      auto checked = batch_save_checks(*app, std::move(job));
      if (!checked) return state.SkipWithError(checked.error().c_str());
      auto saved = batch_save_task(std::move(*checked));
      if (!saved) return state.SkipWithError(saved.error().c_str());
    }
  }
  state.counters["threads"] = static_cast<double>(state.range(0));
}

BENCHMARK(BM_OpenImage24MP)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ExportImage24MP)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Batch10)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

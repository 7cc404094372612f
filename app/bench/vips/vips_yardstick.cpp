// The yardstick of the export benchmark: a libvips chain over the same 24-megapixel JPEG with the
// four large blurs of a typical core.basic edit (base, clarity, texture and haze, at the radii a
// full-size render of a 6000-pixel-wide photo uses) and simpler per-pixel work, written as a
// 16-bit TIFF, on one thread and on eight. BM_ExportImage24MP of bench_lq_app is measured against
// it; peak_rss_mb is the process's peak memory (the chain's own when it runs alone).
#include <benchmark/benchmark.h>
#include <vips/vips8>

#include <cmath>
#include <cstdlib>
#include <string>

#include "../bench_photos.h"

namespace {

using vips::VImage;

// A three-pass box blur of radius r spreads like a Gaussian of sigma sqrt(r (r + 1)).
double box_sigma(double radius) {
  const double r = std::round(radius * 0.5);
  return std::sqrt(r * (r + 1.0));
}

VImage blur(const VImage& in, double radius) {
  return in.gaussblur(box_sigma(radius), VImage::option()->set("precision", VIPS_PRECISION_APPROXIMATE));
}

void run_chain(const std::string& in_path, const std::string& out_path) {
  const double L = 6000.0;
  VImage in = VImage::new_from_file(in_path.c_str());
  VImage lin = in.colourspace(VIPS_INTERPRETATION_scRGB) * 1.27;  // exposure
  VImage luma = lin.recomb(VImage::new_matrixv(3, 1, 0.2126, 0.7152, 0.0722));
  VImage percept = luma.abs().pow(1.0 / 2.2);
  VImage dark = VImage::bandrank({lin[0], lin[1], lin[2]}, VImage::option()->set("index", 0)).abs().pow(1.0 / 2.2);
  VImage base = blur(percept, 0.03 * L);
  VImage clarity = blur(percept, 0.012 * L);
  VImage texture = blur(percept, 0.0022 * L);
  VImage haze = blur(dark, 0.02 * L);
  // Shadows and highlights from the base, local contrast from clarity and texture, haze removed.
  VImage tone = percept + (base * -1.0 + 0.5) * 0.2 + (percept - clarity) * 0.25 + (percept - texture) * 0.15 -
                haze * 0.12;
  VImage toned = tone.abs().pow(2.2);
  VImage out = lin * (toned / (luma + 0.00001));
  out = out.colourspace(VIPS_INTERPRETATION_RGB16);
  out.tiffsave(out_path.c_str());
}

void BM_VipsYardstick24MP(benchmark::State& state) {
  vips_concurrency_set(static_cast<int>(state.range(0)));
  vips_cache_set_max(0);
  const std::string in = lq::app::bench::photo_file(6000, 4000, "export-source.jpg");
  const std::string out = (lq::app::bench::bench_folder() / "yardstick-out.tif").string();
  for (auto _ : state) run_chain(in, out);
  state.counters["threads"] = static_cast<double>(state.range(0));
  state.counters["peak_rss_mb"] = lq::app::bench::peak_rss_mb();
}

BENCHMARK(BM_VipsYardstick24MP)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// libvips starts before the benchmarks run.
const bool vips_started = [] {
  if (VIPS_INIT("bench_vips_yardstick")) std::abort();
  return true;
}();

}  // namespace

// The export against its yardsticks, side by side in one program so that both sides of each pair
// run under the same load, on one thread and on eight:
// - the export of a 24-megapixel JPEG with an edit of core.basic (exposure, contrast, highlights,
//   shadows, clarity, texture, dehaze), core.structure, a 33-point colour table and local
//   contrast to a 16-bit TIFF (BM_ExportImage24MP), against a libvips chain doing the same work
//   (BM_VipsExport24MP): decode, the same blurs at the radii a 6000-pixel-wide render uses, the
//   same per-pixel stages (a 1D maplut for the table), 16-bit TIFF. It is written as a libvips
//   user would write it: each one-band plane that feeds blurs, and each stage's result that a
//   later stage reads again, is held in memory (copy_memory), so nothing is computed twice;
// - the export of an empty edit (BM_ExportEmptyEdit24MP) against ImageMagick's
//   `convert photo.jpg -depth 16 out.tif` (BM_ImageMagickConvert24MP);
// - the writers alone, 16-bit TIFF and JPEG (quality 95, no chroma subsampling) of pixels held
//   in memory, ours (BM_WriteTiff24MP, BM_WriteJpeg24MP) against libvips' (BM_VipsWriteTiff24MP,
//   BM_VipsWriteJpeg24MP);
// - opening a 24-megapixel JPEG to its 1600-pixel preview, as the editor does when a photo is
//   opened (BM_OpenToPreview24MP: the full decode, the proxy and the 8-bit preview source),
//   against libvips' thumbnail to 1600 pixels held in memory (BM_VipsThumbnail24MP, what
//   vipsthumbnail does before it writes its file; it may decode the JPEG shrunk).
// - the same exports as whole processes, each started afresh on 1 and on 8 cores: `lqcore render
//   --tiled` of the edit and of an empty edit, from the JPEG and from a 16-bit TIFF of the same
//   picture (BM_LqcoreExport24MP, BM_LqcoreExportEmptyEdit24MP), against the libvips chain run by
//   this program in a process of its own (BM_VipsExportProcess24MP) and ImageMagick's convert.
// Every side decodes the photo inside its timed run: our exports open the document (decode and
// proxy) as the editor does, then render and write. peak_rss_mb is each benchmark's own peak
// memory (the process's for ours and libvips', the child's for the whole processes, read as
// they run).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vips/vips8>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../bench_photos.h"
#include "lq/app/commands/documents_and_renders.h"
#include "lq/app/core/open_photo.h"
#include "lq/app/render/renders.h"
#include "lq/core/adjust/lut.h"
#include "lq/core/json.h"
#include "lq/core/par.h"
#include "lq/psfilter/shared/base64.h"

extern char** environ;

namespace {

using vips::VImage;
using namespace lq::app;
namespace fs = std::filesystem;
using lq::app::bench::bench_folder;
using lq::app::bench::peak_rss_mb;
using lq::app::bench::photo_file;
using lq::app::bench::reset_peak_rss;

constexpr double kLongSide = 6000.0;
constexpr std::size_t kLutPoints = 33;

// ---- the edit, as both sides compute it ----

const double kExposure = 0.35, kContrast = 20, kHighlights = -40, kShadows = 35, kClarity = 25, kTexture = 15,
             kDehaze = 20;
const double kStructure = 60, kFine = 50, kMedium = 50, kLarge = 40;
const double kLocalAmount = 40, kLocalRadius = 50;

// The colour table's curve: a gentle S on each channel, the same curve for all three.
double table_curve(double x) { return std::clamp(x - 0.04 * std::sin(2.0 * M_PI * x), 0.0, 1.0); }

// The curve as a 33-point 3D table ("lut1;33;..." text of 16-bit little-endian values).
std::string table_text() {
  const std::size_t n = kLutPoints;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(n * n * n * 6);
  for (std::size_t b = 0; b < n; ++b)
    for (std::size_t g = 0; g < n; ++g)
      for (std::size_t r = 0; r < n; ++r)
        for (std::size_t c : {r, g, b}) {
          const auto v = static_cast<std::uint16_t>(std::lround(65535.0 * table_curve(double(c) / double(n - 1))));
          bytes.push_back(static_cast<std::uint8_t>(v));
          bytes.push_back(static_cast<std::uint8_t>(v >> 8));
        }
  return "lut1;" + std::to_string(n) + ";" + lq::psfilter::encode_base64(bytes);
}

std::vector<lq::core::StepDto> yardstick_edit() {
  lq::core::StepDto table{"filter.lut", {{"strength", 100}}, 1.0, true};
  const lq::core::LutHandle handle = lq::core::take_lut(table_text());
  if (!handle.table) std::abort();
  table.parameters["lutKey"] = static_cast<double>(handle.key);
  table.lut = handle.table;
  return {
      lq::core::StepDto{"core.basic",
                        {{"exposure", kExposure},
                         {"contrast", kContrast},
                         {"highlights", kHighlights},
                         {"shadows", kShadows},
                         {"clarity", kClarity},
                         {"texture", kTexture},
                         {"dehaze", kDehaze}},
                        1.0,
                        true},
      lq::core::StepDto{"core.structure",
                        {{"structure", kStructure},
                         {"fineDetail", kFine},
                         {"mediumDetail", kMedium},
                         {"largeDetail", kLarge},
                         {"strength", 100}},
                        1.0,
                        true},
      std::move(table),
      lq::core::StepDto{"filter.local-contrast", {{"amount", kLocalAmount}, {"radius", kLocalRadius}}, 1.0, true},
  };
}

// ---- the libvips chain ----

// A three-pass box blur of radius r spreads like a Gaussian of sigma sqrt(r (r + 1)).
double box_sigma(double radius) {
  const double r = std::max(1.0, std::round(radius * 0.5));
  return std::sqrt(r * (r + 1.0));
}

VImage blur(const VImage& in, double radius) {
  return in.gaussblur(box_sigma(radius), VImage::option()->set("precision", VIPS_PRECISION_APPROXIMATE));
}

VImage luma_of(const VImage& rgb) { return rgb.recomb(VImage::new_matrixv(3, 1, 0.2126, 0.7152, 0.0722)); }

VImage soft(const VImage& x, double t) { return (x / t).tanh() * t; }

VImage clamp01(const VImage& x) { return (x < 0.0).ifthenelse(0.0, (x > 1.0).ifthenelse(1.0, x)); }

// The table's curve as a 65,536-entry 16-bit map, interpolated between the 33 points.
VImage table_map() {
  std::vector<unsigned short> lut(65536);
  for (std::size_t k = 0; k < lut.size(); ++k) {
    const double at = double(k) / 65535.0 * double(kLutPoints - 1);
    const auto i = std::min<std::size_t>(static_cast<std::size_t>(at), kLutPoints - 2);
    const double a = table_curve(double(i) / double(kLutPoints - 1));
    const double b = table_curve(double(i + 1) / double(kLutPoints - 1));
    lut[k] = static_cast<unsigned short>(std::lround(65535.0 * (a + (b - a) * (at - double(i)))));
  }
  // A copy: an image made over the vector's memory would read it after the vector is gone.
  VipsImage* copy = vips_image_new_from_memory_copy(lut.data(), lut.size() * 2, 65536, 1, 1, VIPS_FORMAT_USHORT);
  if (!copy) std::abort();
  return VImage(copy);
}

// core.basic: tone from the perceptual luma and its base, clarity and texture blurs, haze from
// the blurred dark channel, the new luma applied to the colour as one ratio.
VImage basic(const VImage& lin) {
  const double L = kLongSide;
  const VImage luma = luma_of(lin);
  const VImage percept = luma.pow(1.0 / 2.2).copy_memory();
  const VImage dark =
      VImage::bandrank({lin[0], lin[1], lin[2]}, VImage::option()->set("index", 0)).pow(1.0 / 2.2).copy_memory();
  const VImage base = blur(percept, 0.03 * L), clarity = blur(percept, 0.012 * L);
  const VImage texture = blur(percept, 0.0022 * L), haze = blur(dark, 0.02 * L);
  VImage tone = percept + (0.5 - base) * (kShadows / 100.0 * 0.3) + (base - 0.5) * (kHighlights / 100.0 * 0.3) +
                (percept - clarity) * (kClarity / 100.0) + (percept - texture) * (kTexture / 100.0) -
                haze * (kDehaze / 100.0 * 0.5);
  tone = clamp01(tone);
  tone = tone + (tone - 0.5) * (1.0 - (tone * 2.0 - 1.0).abs()) * (kContrast / 100.0);
  return (lin * (tone.pow(2.2) / (luma + 0.00001))).copy_memory();
}

// core.structure: three bands of detail between the luma and its blurs at 2, 9 and 30 pixels,
// each softly limited, added to the luma and applied as one ratio.
VImage structure(const VImage& in) {
  const VImage y = luma_of(in).copy_memory();
  const VImage b1 = blur(y, 2.0), b2 = blur(y, 9.0), b3 = blur(y, 30.0);
  const double k = kStructure / 100.0;
  const VImage d = soft(y - b1, 0.05) * (k * kFine / 100.0 * 1.5) + soft(b1 - b2, 0.09) * (k * kMedium / 100.0 * 1.25) +
                   soft(b2 - b3, 0.13) * (k * kLarge / 100.0 * 0.95);
  VImage ratio = clamp01(y + d) / (y + 0.00001);
  ratio = (ratio < 0.25).ifthenelse(0.25, (ratio > 4.0).ifthenelse(4.0, ratio));
  return in * ratio;
}

// The colour table: sRGB-encoded 16-bit values through the map, decoded again.
VImage table(const VImage& in, const VImage& map) {
  return in.colourspace(VIPS_INTERPRETATION_RGB16)
      .maplut(map)
      .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_RGB16))
      .colourspace(VIPS_INTERPRETATION_scRGB)
      .copy_memory();
}

// Local contrast: the gamma luma pushed away from its blur at (0.004 + 0.03 x radius) of the
// long side, softly limited, applied as one ratio.
VImage local_contrast(const VImage& in) {
  const VImage luma = luma_of(in);
  const VImage y = luma.pow(1.0 / 2.2).copy_memory();
  const VImage base = blur(y, (0.004 + 0.03 * kLocalRadius / 100.0) * kLongSide);
  const VImage w = 1.0 - (y * 2.0 - 1.0) * (y * 2.0 - 1.0) * 0.5;
  const VImage moved = clamp01(y + soft(y - base, 0.18) * (1.1 * kLocalAmount / 100.0) * w);
  return in * (moved.pow(2.2) / (luma + 0.00001));
}

void run_vips_chain(const std::string& in_path, const std::string& out_path, const VImage& map) {
  const VImage in = VImage::new_from_file(in_path.c_str());
  VImage lin = in.colourspace(VIPS_INTERPRETATION_scRGB) * std::pow(2.0, kExposure);
  VImage out = local_contrast(table(structure(basic(lin)), map));
  out.colourspace(VIPS_INTERPRETATION_RGB16).tiffsave(out_path.c_str());
}

// ---- the benchmarks ----

// Every run writes a new file: the previous one is removed outside the timed part, so that no
// writer reuses (or first has to free) the pages of the file it replaces.
void remove_untimed(benchmark::State& state, const std::string& path) {
  state.PauseTiming();
  std::error_code ec;
  fs::remove(path, ec);
  state.ResumeTiming();
}

void counters(benchmark::State& state) {
  state.counters["threads"] = static_cast<double>(state.range(0));
  state.counters["peak_rss_mb"] = peak_rss_mb();
}

DocumentHandle open_document(const std::string& path) {
  auto opened = open_image_task(path);
  if (!opened) return nullptr;
  return new_document(1, fs::path(path).filename().string(), path, opened->photo.bits, std::move(opened->photo.meta),
                      std::move(opened->photo.image), std::move(opened->proxy), std::nullopt, 0);
}

// Opens the photo as the editor does (decode and proxy), then exports it: the decode counts,
// as it does for libvips and ImageMagick.
void export_with(benchmark::State& state, const std::vector<lq::core::StepDto>& steps) {
  lq::par::ThreadLimit limit(static_cast<std::size_t>(state.range(0)));
  const std::string in = photo_file(6000, 4000, "export-source.jpg");
  const std::string out = (bench_folder() / "export-out.tif").string();
  reset_peak_rss();
  for (auto _ : state) {
    remove_untimed(state, out);
    const DocumentHandle doc = open_document(in);
    if (!doc) return state.SkipWithError("the photo did not open");
    auto r = export_image_task(*doc, nullptr, false, steps, std::nullopt, out, nullptr);
    if (!r) return state.SkipWithError(r.error().c_str());
  }
  counters(state);
}

void BM_ExportImage24MP(benchmark::State& state) { export_with(state, yardstick_edit()); }

void BM_VipsExport24MP(benchmark::State& state) {
  vips_concurrency_set(static_cast<int>(state.range(0)));
  const std::string in = photo_file(6000, 4000, "export-source.jpg");
  const std::string out = (bench_folder() / "vips-export-out.tif").string();
  const VImage map = table_map();
  reset_peak_rss();
  for (auto _ : state) {
    remove_untimed(state, out);
    run_vips_chain(in, out, map);
  }
  counters(state);
}

void BM_ExportEmptyEdit24MP(benchmark::State& state) { export_with(state, {}); }

// ---- whole processes ----

// Runs `args` in a new process bound to the first `cores` processors this one may use (the
// thread pools of every program here size themselves from that set), with `env` added to the
// environment and its error output dropped. Answers the child's peak memory in megabytes, read
// while it runs (its resource usage at exit would also count this process's memory, which it
// shared until it started the program), or a negative value when it did not run or failed.
double run_process(const std::vector<std::string>& args, std::size_t cores, const std::vector<std::string>& env = {}) {
  cpu_set_t allowed, use;
  CPU_ZERO(&use);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return -1.0;
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < static_cast<int>(cores); ++cpu)
    if (CPU_ISSET(cpu, &allowed)) CPU_SET(cpu, &use), ++taken;
  // Everything the child needs is made before the fork: it only sets its processors and starts.
  std::vector<std::string> own_args = args, own_env = env;
  std::vector<char*> argv, envp;
  for (auto& a : own_args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  for (auto& e : own_env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return -1.0;
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, 2);
    if (::sched_setaffinity(0, sizeof use, &use) != 0) ::_exit(127);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  double peak_mb = 0.0;
  int status = 0;
  for (;;) {
    const pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended < 0) return -1.0;
    if (ended == pid) break;
    peak_mb = std::max(peak_mb, lq::app::bench::peak_rss_mb_of(std::to_string(pid)));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? peak_mb : -1.0;
}

// Times one program started afresh in every run, on range(0) cores.
void time_process(benchmark::State& state, const std::vector<std::string>& args, const std::string& out,
                  const std::vector<std::string>& env = {}) {
  double peak_mb = 0.0;
  for (auto _ : state) {
    remove_untimed(state, out);
    const double peak = run_process(args, static_cast<std::size_t>(state.range(0)), env);
    if (peak < 0.0) return state.SkipWithError((args[0] + " failed").c_str());
    peak_mb = std::max(peak_mb, peak);
  }
  state.counters["cores"] = static_cast<double>(state.range(0));
  state.counters["peak_rss_mb"] = peak_mb;
}

// The source of the whole-process exports: range(1) 0 is the JPEG, 1 a 16-bit TIFF of the same
// picture (what a scanner or a raw converter hands over).
std::string process_source(benchmark::State& state) {
  const std::string jpeg = photo_file(6000, 4000, "export-source.jpg");
  if (state.range(1) == 0) return jpeg;
  const fs::path tiff = bench_folder() / "export-source.tif";
  if (!fs::exists(tiff)) {
    auto photo = read_photo(jpeg);
    if (!photo || !write_photo_in_place(tiff.string(), 6000, 4000, photo->image.pixels, 16, {})) std::abort();
  }
  return tiff.string();
}

// The edit as the steps file that lqcore reads, the table as its text.
std::string edit_file(const std::vector<lq::core::StepDto>& steps, const char* name) {
  const fs::path path = bench_folder() / name;
  if (fs::exists(path)) return path.string();
  lq::Json list = lq::Json::array();
  for (const auto& step : steps) {
    lq::Json params = lq::Json::object();
    for (const auto& [key, value] : step.parameters)
      if (key != "lutKey") params[key] = value;
    if (step.lut) params["lut"] = table_text();
    list.push_back(
        {{"effectId", step.effect_id}, {"enabled", step.enabled}, {"opacity", step.opacity}, {"parameters", params}});
  }
  std::ofstream(path) << list.dump();
  return path.string();
}

void lqcore_export(benchmark::State& state, const std::vector<lq::core::StepDto>& steps, const char* name) {
  const std::string out = (bench_folder() / "lqcore-out.tif").string();
  time_process(state,
               {LQ_LQCORE_PROGRAM, "render", "--tiled", "--steps", edit_file(steps, name), "--in",
                process_source(state), "--out", out},
               out);
}

void BM_LqcoreExport24MP(benchmark::State& state) { lqcore_export(state, yardstick_edit(), "edit.json"); }
void BM_LqcoreExportEmptyEdit24MP(benchmark::State& state) { lqcore_export(state, {}, "empty-edit.json"); }

// The libvips chain in a process of its own: this program, told by its environment to run the
// chain once and end (see chain_child below), with as many libvips threads as processors.
void BM_VipsExportProcess24MP(benchmark::State& state) {
  const std::string out = (bench_folder() / "vips-process-out.tif").string();
  time_process(state, {"/proc/self/exe"}, out,
               {"LQ_YARDSTICK_CHAIN_IN=" + process_source(state), "LQ_YARDSTICK_CHAIN_OUT=" + out,
                "VIPS_CONCURRENCY=" + std::to_string(state.range(0))});
}

// `convert photo.jpg -depth 16 out.tif` of ImageMagick (the real program, not a wrapper), with
// its thread limit set as well.
void BM_ImageMagickConvert24MP(benchmark::State& state) {
  std::error_code ec;
  const fs::path program = fs::canonical("/usr/bin/convert", ec);
  if (ec || program.filename().string().rfind("convert-im", 0) != 0)
    return state.SkipWithError("ImageMagick's /usr/bin/convert is missing (scripts/install-deps --test)");
  const std::string out = (bench_folder() / "magick-out.tif").string();
  time_process(state,
               {program.string(), "-limit", "thread", std::to_string(state.range(0)), process_source(state), "-depth",
                "16", out},
               out);
}

// The 16-bit pixels of the export source, as the writers get them; made once, so that no run
// starts with a fresh copy (without a colour transform the writers leave them as they are).
std::vector<std::uint16_t>& writer_pixels() {
  static std::vector<std::uint16_t> px = lq::app::bench::photo_pixels(6000, 4000, 0.03);
  return px;
}

void write_ours(benchmark::State& state, const char* name) {
  lq::par::ThreadLimit limit(static_cast<std::size_t>(state.range(0)));
  const std::string out = (bench_folder() / name).string();
  std::vector<std::uint16_t>& px = writer_pixels();
  reset_peak_rss();
  for (auto _ : state) {
    remove_untimed(state, out);
    auto ok = write_photo_in_place(out, 6000, 4000, px, 8, {});
    if (!ok) return state.SkipWithError(ok.error().c_str());
  }
  counters(state);
}

void BM_WriteTiff24MP(benchmark::State& state) { write_ours(state, "write.tif"); }
void BM_WriteJpeg24MP(benchmark::State& state) { write_ours(state, "write.jpg"); }

void write_vips(benchmark::State& state, const char* name) {
  vips_concurrency_set(static_cast<int>(state.range(0)));
  const std::string out = (bench_folder() / name).string();
  auto& px = writer_pixels();
  const VImage image = VImage::new_from_memory(px.data(), px.size() * 2, 6000, 4000, 3, VIPS_FORMAT_USHORT)
                           .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_RGB16));
  const bool jpeg = fs::path(name).extension() == ".jpg";
  reset_peak_rss();
  for (auto _ : state) {
    remove_untimed(state, out);
    if (jpeg)
      image.cast(VIPS_FORMAT_UCHAR, VImage::option()->set("shift", true))
          .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
          .jpegsave(out.c_str(), VImage::option()->set("Q", 95)->set("subsample_mode", VIPS_FOREIGN_SUBSAMPLE_OFF));
    else image.tiffsave(out.c_str());
  }
  counters(state);
}

void BM_VipsWriteTiff24MP(benchmark::State& state) { write_vips(state, "vips-write.tif"); }
void BM_VipsWriteJpeg24MP(benchmark::State& state) { write_vips(state, "vips-write.jpg"); }

void BM_OpenToPreview24MP(benchmark::State& state) {
  lq::par::ThreadLimit limit(static_cast<std::size_t>(state.range(0)));
  const std::string path = photo_file(6000, 4000, "export-source.jpg");
  reset_peak_rss();
  for (auto _ : state) {
    const DocumentHandle doc = open_document(path);
    if (!doc) return state.SkipWithError("the photo did not open");
    auto preview = prepare_preview_source(*doc, *doc->source, doc->preview_cache, 1600);
    benchmark::DoNotOptimize(preview);
  }
  counters(state);
}

void BM_VipsThumbnail24MP(benchmark::State& state) {
  vips_concurrency_set(static_cast<int>(state.range(0)));
  const std::string path = photo_file(6000, 4000, "export-source.jpg");
  reset_peak_rss();
  for (auto _ : state) {
    std::size_t size = 0;
    void* pixels = VImage::thumbnail(path.c_str(), 1600).write_to_memory(&size);
    benchmark::DoNotOptimize(pixels);
    g_free(pixels);
  }
  counters(state);
}

// Each pair runs on one thread, then on eight, ours first.
void pair(benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1); }
BENCHMARK(BM_ExportImage24MP)->Apply(pair)->Arg(1);
BENCHMARK(BM_VipsExport24MP)->Apply(pair)->Arg(1);
BENCHMARK(BM_ExportImage24MP)->Apply(pair)->Arg(8);
BENCHMARK(BM_VipsExport24MP)->Apply(pair)->Arg(8);
BENCHMARK(BM_ExportEmptyEdit24MP)->Apply(pair)->Arg(1);
BENCHMARK(BM_ExportEmptyEdit24MP)->Apply(pair)->Arg(8);
// Whole processes (cores, source: 0 JPEG, 1 16-bit TIFF), each beside its yardstick.
BENCHMARK(BM_LqcoreExport24MP)->Apply(pair)->Args({1, 0});
BENCHMARK(BM_VipsExportProcess24MP)->Apply(pair)->Args({1, 0});
BENCHMARK(BM_LqcoreExport24MP)->Apply(pair)->Args({8, 0});
BENCHMARK(BM_VipsExportProcess24MP)->Apply(pair)->Args({8, 0});
BENCHMARK(BM_LqcoreExport24MP)->Apply(pair)->Args({1, 1});
BENCHMARK(BM_VipsExportProcess24MP)->Apply(pair)->Args({1, 1});
BENCHMARK(BM_LqcoreExport24MP)->Apply(pair)->Args({8, 1});
BENCHMARK(BM_VipsExportProcess24MP)->Apply(pair)->Args({8, 1});
BENCHMARK(BM_LqcoreExportEmptyEdit24MP)->Apply(pair)->Args({1, 0});
BENCHMARK(BM_ImageMagickConvert24MP)->Apply(pair)->Args({1, 0});
BENCHMARK(BM_LqcoreExportEmptyEdit24MP)->Apply(pair)->Args({8, 0});
BENCHMARK(BM_ImageMagickConvert24MP)->Apply(pair)->Args({8, 0});
BENCHMARK(BM_WriteTiff24MP)->Apply(pair)->Arg(1)->Arg(8);
BENCHMARK(BM_VipsWriteTiff24MP)->Apply(pair)->Arg(1)->Arg(8);
BENCHMARK(BM_WriteJpeg24MP)->Apply(pair)->Arg(1)->Arg(8);
BENCHMARK(BM_VipsWriteJpeg24MP)->Apply(pair)->Arg(1)->Arg(8);
// Several runs each: one open takes well under a second.
BENCHMARK(BM_OpenToPreview24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Arg(1)->Arg(8);
BENCHMARK(BM_VipsThumbnail24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Arg(1)->Arg(8);

// Started by BM_VipsExportProcess24MP: runs the chain once and ends, before any benchmark.
const bool chain_child = [] {
  const char* in = std::getenv("LQ_YARDSTICK_CHAIN_IN");
  const char* out = std::getenv("LQ_YARDSTICK_CHAIN_OUT");
  if (!in || !out) return false;
  if (VIPS_INIT("bench_vips_yardstick")) std::_Exit(1);
  run_vips_chain(in, out, table_map());
  std::exit(0);
}();

// libvips starts before the benchmarks run; its operation cache would keep results between runs.
const bool vips_started = [] {
  if (VIPS_INIT("bench_vips_yardstick")) std::abort();
  vips_cache_set_max(0);
  return true;
}();

}  // namespace

// Photo files at full size: decoding a 24-megapixel JPEG with an Adobe RGB profile into the
// working-space source, writing it as JPEG and as 16-bit TIFF, the colour conversion on 1..N
// threads, and the encoding of a full-size render's linear floats to 16-bit sRGB.
#include <benchmark/benchmark.h>
#include <lcms2.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include "scene.h"
#include "lq/app/photo.h"
#include "lq/core/par.h"

namespace {

namespace fs = std::filesystem;
using lq::app::PhotoMeta;

// One lazily built fixture feeds every benchmark here. It renders the synthetic scene, writes it
// as an 8-bit JPEG with a generated ICC profile and reads it back, so the decode timing works on
// the file and the others on the decoded samples. Preparation stays outside the timed part. A
// failed preparation step aborts the process, while a failed read or write inside a timed loop is
// reported through SkipWithError.
constexpr std::uint32_t kWidth = lq::bench::kSceneWidth, kHeight = lq::bench::kSceneHeight;

std::vector<std::uint8_t> adobe_rgb_profile() {
  cmsCIExyY d65 = {0.3127, 0.3290, 1.0};
  cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}};
  // 563/256 is 2.19921875, and one curve serves all three channels. Little CMS keeps its own copy
  // in the profile, so the curve can be freed as soon as the profile exists.
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 563.0 / 256.0);
  cmsToneCurve* curves[3] = {gamma, gamma, gamma};
  cmsHPROFILE p = cmsCreateRGBProfile(&d65, &primaries, curves);
  cmsFreeToneCurve(gamma);
  cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(mlu, "en", "US", "Adobe RGB (1998)");
  cmsWriteTag(p, cmsSigProfileDescriptionTag, mlu);
  cmsMLUfree(mlu);
  // Saving takes two calls: with a null buffer the first only reports the size in `n`, the second
  // fills a buffer of that size.
  cmsUInt32Number n = 0;
  cmsSaveProfileToMem(p, nullptr, &n);
  std::vector<std::uint8_t> out(n);
  cmsSaveProfileToMem(p, out.data(), &n);
  cmsCloseProfile(p);
  return out;
}

// The scene in 16-bit samples.
std::vector<std::uint16_t> scene() {
  std::vector<std::uint16_t> px(std::size_t{kWidth} * kHeight * 3);
  lq::par::for_rows(kHeight, [&](std::size_t y) {
    // Local to the call because rows run at the same time on the pool; each call writes only its
    // own kWidth * 3 samples of `px`.
    std::vector<double> row;
    lq::bench::scene_row(static_cast<std::uint32_t>(y), row);
    for (std::size_t i = 0; i < row.size(); ++i)
      px[y * kWidth * 3 + i] = static_cast<std::uint16_t>(row[i] * 65535.0 + 0.5);
  });
  return px;
}

struct Fixture {
  fs::path dir;
  fs::path jpeg;
  lq::app::DecodedPhoto decoded;
  Fixture() {
    // mkdtemp overwrites the X characters in place, so the template has to be a writable string.
    std::string tmpl = (fs::temp_directory_path() / "lq-photo-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    dir = tmpl;
    jpeg = dir / "adobe-24mp.jpg";
    PhotoMeta meta;
    meta.colour.icc = adobe_rgb_profile();
    if (!lq::app::write_photo(jpeg.string(), kWidth, kHeight, scene(), 8, meta)) std::abort();
    auto d = lq::app::read_photo(jpeg.string());
    // Asking for a save transform as well stops the run when the profile did not lead to a
    // conversion for writing.
    if (!d || !d->meta.colour.save_transform) std::abort();
    decoded = std::move(*d);
  }
  // Removes the folder with all it holds, including the output files write_as puts there.
  ~Fixture() { fs::remove_all(dir); }
};

// Built on the first call. Each benchmark calls this before its timed loop and before any
// ThreadLimit, so the build is neither timed nor throttled.
Fixture& fixture() {
  static Fixture f;
  return f;
}

// An argument of 0 means as many threads as the hardware reports; any other value is the count
// itself, so Arg(4) gives 4.
std::size_t threads_of(const benchmark::State& state) {
  return state.range(0) == 0 ? std::thread::hardware_concurrency() : static_cast<std::size_t>(state.range(0));
}

void BM_DecodeAdobeJpeg24MP(benchmark::State& state) {
  Fixture& f = fixture();
  lq::par::ThreadLimit limit(threads_of(state));
  for (auto _ : state) {
    auto d = lq::app::read_photo(f.jpeg.string());
    if (!d) state.SkipWithError(d.error().c_str());
    benchmark::DoNotOptimize(d);
  }
  state.counters["threads"] = double(threads_of(state));
}
// Wall-clock time is used because the work spreads over pool threads, which the calling thread's
// CPU time would leave out.
BENCHMARK(BM_DecodeAdobeJpeg24MP)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The file name is all that differs between the callers, so its extension settles the format. No
// ThreadLimit is set here, hence the counter reports the pool's own count.
void write_as(benchmark::State& state, const char* name) {
  Fixture& f = fixture();
  const auto out = (f.dir / name).string();
  for (auto _ : state) {
    state.PauseTiming();
    const auto& source = f.decoded.image.pixels;
    std::vector<std::uint16_t> pixels(source.begin(), source.end());  // write_photo takes its buffer
    state.ResumeTiming();
    auto ok = lq::app::write_photo(out, kWidth, kHeight, std::move(pixels), f.decoded.bits, f.decoded.meta);
    if (!ok) state.SkipWithError(ok.error().c_str());
  }
  state.counters["threads"] = double(lq::par::thread_count());
}

void BM_WriteJpeg24MP(benchmark::State& state) { write_as(state, "out.jpg"); }
void BM_WriteTiff16_24MP(benchmark::State& state) { write_as(state, "out.tif"); }
BENCHMARK(BM_WriteJpeg24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_WriteTiff16_24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The open transform (Adobe RGB -> working space) over 24 MP, in chunks on the pool.
void BM_ColourConversion24MP(benchmark::State& state) {
  Fixture& f = fixture();
  const auto icc = adobe_rgb_profile();
  auto decision = lq::app::apply_colour_profile(std::span<const std::uint8_t>(icc));
  if (!decision.open_transform) std::abort();
  lq::Samples16 pixels = f.decoded.image.pixels;
  lq::par::ThreadLimit limit(threads_of(state));
  // Each iteration converts the same buffer again, so from the second one on the input is already
  // converted samples.
  for (auto _ : state) {
    lq::app::convert_chunks_parallel(pixels, *decision.open_transform);
    benchmark::ClobberMemory();
  }
  state.counters["threads"] = double(threads_of(state));
}
BENCHMARK(BM_ColourConversion24MP)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// Linear RGBA floats of a full-size render encoded to 16-bit sRGB, row by row on the pool.
void BM_EncodeSrgb16_24MP(benchmark::State& state) {
  const lq::Samples16& source = fixture().decoded.image.pixels;
  std::vector<float> rgba(std::size_t{kWidth} * kHeight * 4);
  // Approximates linear light with a 2.2 power and sets alpha to 1; a sample of 32768 becomes
  // about 0.22. This runs before the ThreadLimit below, so the preparation is not slowed by it.
  lq::par::for_rows(kHeight, [&](std::size_t y) {
    for (std::size_t x = 0; x < kWidth; ++x)
      for (std::size_t c = 0; c < 4; ++c)
        rgba[(y * kWidth + x) * 4 + c] = c == 3 ? 1.0f : std::pow(source[(y * kWidth + x) * 3 + c] / 65535.0f, 2.2f);
  });
  std::vector<std::uint16_t> out(std::size_t{kWidth} * kHeight * 3);
  lq::par::ThreadLimit limit(threads_of(state));
  for (auto _ : state) {
    lq::par::for_rows(kHeight, [&](std::size_t y) {
      // The input advances by 4 floats a pixel and the output by 3 samples, as alpha is not
      // written; rows never overlap.
      lq::app::encode_srgb16_pixels(rgba.data() + y * kWidth * 4, out.data() + y * kWidth * 3, kWidth);
    });
    benchmark::ClobberMemory();
  }
  state.counters["threads"] = double(threads_of(state));
}
BENCHMARK(BM_EncodeSrgb16_24MP)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();

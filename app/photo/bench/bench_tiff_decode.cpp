// Decoding whole 24-megapixel TIFFs in every common coding: uncompressed, LZW, deflate and
// PackBits at 8 and 16 bits, JPEG and WebP at 8, in strips and in tiles, on one thread and on all.
// The files are written once into $LQ_BENCH_TIFF_DIR (kept, so that two builds decode the same
// files) or a temporary folder.
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "scene.h"
#include "lq/app/photo.h"
#include "lq/core/par.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kWidth = lq::bench::kSceneWidth, kHeight = lq::bench::kSceneHeight, kTile = 256;

struct Coding {
  const char* name;
  std::uint16_t compression, bits;
  bool tiles;
};

const Coding kCodings[] = {
    {"none", COMPRESSION_NONE, 8, false},
    {"lzw", COMPRESSION_LZW, 8, false},
    {"deflate", COMPRESSION_ADOBE_DEFLATE, 8, false},
    {"packbits", COMPRESSION_PACKBITS, 8, false},
    {"jpeg", COMPRESSION_JPEG, 8, false},
    {"webp", COMPRESSION_WEBP, 8, false},
    {"none", COMPRESSION_NONE, 16, false},
    {"lzw", COMPRESSION_LZW, 16, false},
    {"deflate", COMPRESSION_ADOBE_DEFLATE, 16, false},
    {"packbits", COMPRESSION_PACKBITS, 16, false},
    {"none", COMPRESSION_NONE, 8, true},
    {"lzw", COMPRESSION_LZW, 8, true},
    {"deflate", COMPRESSION_ADOBE_DEFLATE, 8, true},
    {"jpeg", COMPRESSION_JPEG, 8, true},
    {"webp", COMPRESSION_WEBP, 8, true},
    {"none", COMPRESSION_NONE, 16, true},
    {"deflate", COMPRESSION_ADOBE_DEFLATE, 16, true},
};

using lq::bench::scene_row;

fs::path folder() {
  static const fs::path dir = [] {
    if (const char* d = std::getenv("LQ_BENCH_TIFF_DIR")) {
      fs::create_directories(d);
      return fs::path(d);
    }
    std::string tmpl = (fs::temp_directory_path() / "lq-tiff-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    return fs::path(tmpl);
  }();
  return dir;
}

// Rows 8 or 16 bits a sample, as libtiff's tools write them (JPEG as YCbCr 4:2:0, WebP lossy).
void write_tiff(const fs::path& p, const Coding& c) {
  TIFF* t = TIFFOpen(p.c_str(), "w");
  if (!t) std::abort();
  const bool ycbcr = c.compression == COMPRESSION_JPEG;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kWidth);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, kHeight);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, c.bits);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, ycbcr ? PHOTOMETRIC_YCBCR : PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_COMPRESSION, c.compression);
  if (ycbcr) TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  if (c.compression == COMPRESSION_LZW || c.compression == COMPRESSION_ADOBE_DEFLATE)
    TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  if (c.tiles) {
    TIFFSetField(t, TIFFTAG_TILEWIDTH, kTile);
    TIFFSetField(t, TIFFTAG_TILELENGTH, kTile);
  } else {
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
  }
  const std::size_t bytes = c.bits / 8, row_bytes = std::size_t{kWidth} * 3 * bytes;
  std::vector<std::uint8_t> rows(row_bytes * (c.tiles ? kTile : 1));
  std::vector<double> values;
  auto fill = [&](std::uint32_t y, std::uint8_t* row) {
    scene_row(y, values);
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (bytes == 1) row[i] = static_cast<std::uint8_t>(values[i] * 255 + 0.5);
      else reinterpret_cast<std::uint16_t*>(row)[i] = static_cast<std::uint16_t>(values[i] * 65535 + 0.5);
    }
  };
  if (!c.tiles) {
    for (std::uint32_t y = 0; y < kHeight; ++y) {
      fill(y, rows.data());
      if (TIFFWriteScanline(t, rows.data(), y, 0) < 0) std::abort();
    }
  } else {
    std::vector<std::uint8_t> tile(static_cast<std::size_t>(TIFFTileSize(t)));
    const std::size_t tile_row = std::size_t{kTile} * 3 * bytes;
    for (std::uint32_t ty = 0; ty < kHeight; ty += kTile) {
      std::fill(rows.begin(), rows.end(), std::uint8_t{0});
      for (std::uint32_t y = ty; y < std::min(ty + kTile, kHeight); ++y) fill(y, rows.data() + (y - ty) * row_bytes);
      for (std::uint32_t tx = 0; tx < kWidth; tx += kTile) {
        std::fill(tile.begin(), tile.end(), std::uint8_t{0});
        const std::size_t cols = std::min(kTile, kWidth - tx) * 3 * bytes;
        for (std::uint32_t r = 0; r < kTile; ++r)
          std::copy_n(rows.data() + r * row_bytes + std::size_t{tx} * 3 * bytes, cols, tile.data() + r * tile_row);
        if (TIFFWriteTile(t, tile.data(), tx, ty, 0, 0) < 0) std::abort();
      }
    }
  }
  TIFFClose(t);
}

fs::path file_of(const Coding& c) {
  const fs::path p = folder() / fmt::format("{}-{}-{}.tif", c.name, c.bits, c.tiles ? "tiles" : "strips");
  if (!fs::exists(p)) {
    const fs::path part = fs::path(p).concat(".part");
    write_tiff(part, c);
    fs::rename(part, p);
  }
  return p;
}

void BM_DecodeTiff24MP(benchmark::State& state) {
  const Coding& c = kCodings[state.range(0)];
  const std::size_t threads = state.range(1) == 0 ? std::thread::hardware_concurrency()
                                                  : static_cast<std::size_t>(state.range(1));
  if (!TIFFIsCODECConfigured(c.compression)) {
    state.SkipWithError("codec not configured");
    return;
  }
  const fs::path p = file_of(c);
  lq::par::ThreadLimit limit(threads);
  for (auto _ : state) {
    auto d = lq::app::read_photo(p.string());
    if (!d) state.SkipWithError(d.error().c_str());
    benchmark::DoNotOptimize(d);
  }
  state.SetLabel(p.filename().string());
  state.counters["threads"] = double(threads);
}
BENCHMARK(BM_DecodeTiff24MP)
    ->ArgsProduct({benchmark::CreateDenseRange(0, std::size(kCodings) - 1, 1), {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

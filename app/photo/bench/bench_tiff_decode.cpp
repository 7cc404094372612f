// Decoding whole 24-megapixel TIFFs in every common coding: uncompressed, LZW, deflate and
// PackBits at 8 and 16 bits, JPEG and WebP at 8, in strips and in tiles, on one thread and on all;
// and good deflate files whose colours libtiff converts (CMYK, min-is-white, palette) or whose
// right border is white or flat, as print files and scans are. The files are written once into
// $LQ_BENCH_TIFF_DIR (kept, so that two builds decode the same files) or a temporary folder.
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

// Times read_photo for each entry of a table of TIFF codings, at each thread setting. An entry's
// file is made when first needed: the synthetic scene is turned row by row into the entry's
// colours, written through libtiff in strips or tiles, then renamed into place. Later repetitions
// find it by name and reuse it, as do later runs given the same folder. Making the file happens
// before the timed loop.
constexpr std::uint32_t kWidth = lq::bench::kSceneWidth, kHeight = lq::bench::kSceneHeight, kTile = 256;

using lq::bench::Border;

// Name, bits, colours, border and layout together form the file name. Two entries that differ only
// in `compression` would therefore share one file, so each compression needs its own `name`.
struct Coding {
  const char* name;
  std::uint16_t compression, bits;
  bool tiles;
  std::uint16_t photometric = PHOTOMETRIC_RGB;  // RGB, SEPARATED (CMYK), MINISWHITE or PALETTE
  Border border = Border::none;
};

// The benchmark's first argument is an index into this table, so inserting an entry renumbers
// those after it. Entries in colours other than RGB must be 8-bit, because their samples are
// written as single bytes, and JPEG entries must keep the RGB photometric, because their rows are
// handed over as RGB.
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
    {"deflate", COMPRESSION_ADOBE_DEFLATE, 8, false, PHOTOMETRIC_RGB, Border::white},
    {"deflate", COMPRESSION_ADOBE_DEFLATE, 8, false, PHOTOMETRIC_RGB, Border::flat},
    {"deflate", COMPRESSION_ADOBE_DEFLATE, 8, false, PHOTOMETRIC_SEPARATED},
    {"deflate", COMPRESSION_ADOBE_DEFLATE, 8, false, PHOTOMETRIC_SEPARATED, Border::white},
    {"deflate", COMPRESSION_ADOBE_DEFLATE, 8, false, PHOTOMETRIC_SEPARATED, Border::flat},
    {"deflate", COMPRESSION_ADOBE_DEFLATE, 8, true, PHOTOMETRIC_SEPARATED, Border::white},
    {"deflate", COMPRESSION_ADOBE_DEFLATE, 8, false, PHOTOMETRIC_MINISWHITE, Border::white},
    {"deflate", COMPRESSION_ADOBE_DEFLATE, 8, false, PHOTOMETRIC_PALETTE, Border::white},
};

std::uint16_t samples_per_pixel(const Coding& c) {
  switch (c.photometric) {
    case PHOTOMETRIC_SEPARATED: return 4;
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_PALETTE: return 1;
    default: return 3;
  }
}

const char* colours_name(const Coding& c) {
  switch (c.photometric) {
    case PHOTOMETRIC_SEPARATED: return "cmyk";
    case PHOTOMETRIC_MINISWHITE: return "miniswhite";
    case PHOTOMETRIC_PALETTE: return "palette";
    default: return "rgb";
  }
}

// Empty for no border, so a name reads "deflate-8-rgb-strips.tif" without one and
// "deflate-8-rgb-white-border-strips.tif" with one.
const char* border_name(Border b) {
  return b == Border::white ? "-white-border" : b == Border::flat ? "-flat-border" : "";
}

// The palette: white first (the colour of index 0), then 6 levels of red, green and blue.
constexpr int kLevels = 6;

void set_palette(TIFF* t) {
  std::vector<std::uint16_t> map[3];
  // An 8-bit palette needs 256 entries per channel. The cube fills 1 to 216, so entry 0 and those
  // from 217 up keep this white.
  for (auto& m : map) m.assign(256, 65535);
  for (int i = 0; i < kLevels * kLevels * kLevels; ++i) {
    // Reads `i` as a three-digit number in base 6: 129 gives levels 3, 3, 3 and lands in entry
    // 130. Level 3 is then stored as 3 * 65535 / 5 = 39321. to_colours must use the same order.
    const int level[3] = {i / (kLevels * kLevels), i / kLevels % kLevels, i % kLevels};
    for (int ch = 0; ch < 3; ++ch) map[ch][i + 1] = static_cast<std::uint16_t>(level[ch] * 65535 / (kLevels - 1));
  }
  // libtiff copies the three arrays, so the local vectors may go when this returns.
  TIFFSetField(t, TIFFTAG_COLORMAP, map[0].data(), map[1].data(), map[2].data());
}

// 8-bit samples of one pixel of RGB `v` (0..1) in the file's colours.
void to_colours(const Coding& c, const double* v, std::uint8_t* out) {
  // Adding 0.5 rounds to the nearest value: 0.5 becomes 128.
  auto byte = [](double x) { return static_cast<std::uint8_t>(x * 255 + 0.5); };
  switch (c.photometric) {
    case PHOTOMETRIC_SEPARATED:
      // Each ink is the complement of its light and black stays 0, so white is four zero bytes.
      for (int ch = 0; ch < 3; ++ch) out[ch] = byte(1 - v[ch]);
      out[3] = 0;
      return;
    case PHOTOMETRIC_MINISWHITE: out[0] = byte(1 - (0.2126 * v[0] + 0.7152 * v[1] + 0.0722 * v[2])); return;
    case PHOTOMETRIC_PALETTE: {
      int level[3];
      // Picks the nearest of the 6 levels: 0.5 * 5 + 0.5 = 3, so mid grey becomes index 1 + (3 * 6
      // + 3) * 6 + 3 = 130.
      for (int ch = 0; ch < 3; ++ch) level[ch] = static_cast<int>(v[ch] * (kLevels - 1) + 0.5);
      // The cube's own white would be index 216; it is sent to index 0 instead, so white is a zero
      // byte here as in the CMYK and min-is-white files.
      const bool white = level[0] == kLevels - 1 && level[1] == kLevels - 1 && level[2] == kLevels - 1;
      out[0] = white ? 0 : static_cast<std::uint8_t>(1 + (level[0] * kLevels + level[1]) * kLevels + level[2]);
      return;
    }
    default:
      for (int ch = 0; ch < 3; ++ch) out[ch] = byte(v[ch]);
  }
}

using lq::bench::scene_row;

fs::path folder() {
  // The initialiser runs once per process, so every file of a run lands in the same folder even
  // when its name is random.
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
  const std::uint16_t spp = samples_per_pixel(c);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, c.bits);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, ycbcr ? PHOTOMETRIC_YCBCR : c.photometric);
  if (c.photometric == PHOTOMETRIC_PALETTE) set_palette(t);
  TIFFSetField(t, TIFFTAG_COMPRESSION, c.compression);
  // This setting and the predictor belong to the codec, so they can only be set after the
  // compression tag. With it, libtiff takes plain RGB rows and does the conversion and subsampling
  // itself.
  if (ycbcr) TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  if (c.compression == COMPRESSION_LZW || c.compression == COMPRESSION_ADOBE_DEFLATE)
    TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  if (c.tiles) {
    // TIFF requires tile sides to be multiples of 16, which kTile must stay.
    TIFFSetField(t, TIFFTAG_TILEWIDTH, kTile);
    TIFFSetField(t, TIFFTAG_TILELENGTH, kTile);
  } else {
    // libtiff derives the default from the size of a row, so width, samples and bits have to be
    // set by now.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
  }
  const std::size_t bytes = c.bits / 8, row_bytes = std::size_t{kWidth} * spp * bytes;
  // Strips need one row at a time; tiles need a band of kTile full-width rows to cut from.
  std::vector<std::uint8_t> rows(row_bytes * (c.tiles ? kTile : 1));
  std::vector<double> values;
  auto fill = [&](std::uint32_t y, std::uint8_t* row) {
    scene_row(y, values, c.border);
    if (c.photometric != PHOTOMETRIC_RGB) {
      for (std::size_t x = 0; x < kWidth; ++x) to_colours(c, &values[x * 3], row + x * spp);
      return;
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
      // 16-bit samples go in the machine's own byte order, which is what libtiff expects from its
      // caller.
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
    const std::size_t tile_row = std::size_t{kTile} * spp * bytes;
    for (std::uint32_t ty = 0; ty < kHeight; ty += kTile) {
      // The last band may reach past the image's bottom; clearing keeps the previous band's rows
      // out of that padding.
      std::fill(rows.begin(), rows.end(), std::uint8_t{0});
      for (std::uint32_t y = ty; y < std::min(ty + kTile, kHeight); ++y) fill(y, rows.data() + (y - ty) * row_bytes);
      for (std::uint32_t tx = 0; tx < kWidth; tx += kTile) {
        std::fill(tile.begin(), tile.end(), std::uint8_t{0});
        // A byte count, not a column count: at the right edge only the columns left in the image
        // are copied, and the cleared remainder of the tile is padding.
        const std::size_t cols = std::min(kTile, kWidth - tx) * spp * bytes;
        for (std::uint32_t r = 0; r < kTile; ++r)
          std::copy_n(rows.data() + r * row_bytes + std::size_t{tx} * spp * bytes, cols, tile.data() + r * tile_row);
        if (TIFFWriteTile(t, tile.data(), tx, ty, 0, 0) < 0) std::abort();
      }
    }
  }
  TIFFClose(t);
}

fs::path file_of(const Coding& c) {
  const fs::path p = folder() / fmt::format("{}-{}-{}{}-{}.tif", c.name, c.bits, colours_name(c), border_name(c.border),
                                            c.tiles ? "tiles" : "strips");
  if (!fs::exists(p)) {
    // Writing under another name and renaming last means an interrupted run leaves no half-written
    // file under the final name. An existing file is accepted by name alone, so after a change to
    // the scene or to write_tiff a kept folder must be emptied.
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
  // Checked before file_of, since write_tiff aborts the whole process when it cannot write.
  if (!TIFFIsCODECConfigured(c.compression)) {
    state.SkipWithError("codec not configured");
    return;
  }
  // Comes before the ThreadLimit and the loop, so a first-time write is not part of the
  // measurement.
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
// The dense range includes its end, hence the size minus 1. Each pair of coding and thread setting
// (1, or 0 for all) is read once per repetition, and only the statistics over the five repetitions
// are reported.
BENCHMARK(BM_DecodeTiff24MP)
    ->ArgsProduct({benchmark::CreateDenseRange(0, std::size(kCodings) - 1, 1), {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

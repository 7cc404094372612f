// TIFF files whose strip or tile tables point at no pixels, or past the end of the file, and
// JPEG-compressed ones whose data ends early, are refused; the same files whole still decode.
#include <malloc.h>
#include <tiffio.h>
#include <zlib.h>
// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fixtures.h"
#include "lq/app/photo.h"

namespace lq::app {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The layouts of the test pictures: the first three are read as stored, the others through
// libtiff's RGBA reader. All are in strips but Tiles8. Colour420, Colour422 and Colour440 are JPEG
// only: colour pictures that libjpeg turns into YCbCr with the chroma halved both ways, across
// only or downwards only; Grey8 and Rgb8 are grey and interleaved RGB in strips, read as stored.
// Cmyk8 (no sample 0: WebP keeps colour under a transparent alpha only on request, and in
// separate planes any sample may fall where the codec keeps alpha) and Fax1, 1-bit min-is-white,
// are read through the RGBA reader.
enum class Kind {
  Rgb16,
  Planes8,
  Tiles8,
  MinIsWhite,
  Palette,
  YCbCr,
  Bits1,
  Bits2,
  Bits4,
  Colour420,
  Colour422,
  Colour440,
  Grey8,
  Rgb8,
  Cmyk8,
  Fax1
};
constexpr Kind kKinds[] = {Kind::Rgb16, Kind::Planes8, Kind::Tiles8, Kind::MinIsWhite, Kind::Palette,
                           Kind::YCbCr, Kind::Bits1,   Kind::Bits2,  Kind::Bits4};

const char* name_of(Kind k) {
  static const char* names[] = {"rgb16", "planes8", "tiles8", "min-is-white", "palette",      "ycbcr",
                                "1-bit", "2-bit",   "4-bit",  "4:2:0 colour", "4:2:2 colour", "4:4:0 colour",
                                "grey",  "rgb8",    "cmyk",   "fax"};
  return names[static_cast<int>(k)];
}

// Four strips per plane, or 3 x 3 tiles.
constexpr std::uint32_t kWidth = 40, kHeight = 36, kRowsPerStrip = 9, kTile = 16;

std::uint16_t bits_of(Kind k) {
  switch (k) {
    case Kind::Rgb16: return 16;
    case Kind::Bits1:
    case Kind::Fax1: return 1;
    case Kind::Bits2: return 2;
    case Kind::Bits4: return 4;
    default: return 8;
  }
}

// The stored value of sample `s` of pixel (x, y), within the kind's depth.
std::uint32_t stored(Kind k, std::uint32_t x, std::uint32_t y, std::uint32_t s) {
  const std::uint32_t v = x * 37 + y * 101 + s * 59;
  if (k == Kind::YCbCr) return s == 0 ? v & 0xFF : 128;  // grey: no colour difference
  if (k == Kind::Rgb16) return (v * 613) & 0xFFFF;
  if (k == Kind::Cmyk8) return s == 3 ? 64 + (v & 0x7F) : 1 + v % 255;
  return v & ((1u << bits_of(k)) - 1);
}

std::uint16_t palette_entry(std::uint32_t i, std::uint32_t channel) {
  return static_cast<std::uint16_t>(((i * (channel * 2 + 3) + channel * 50) & 0xFF) * 257);
}

// The 16-bit RGB samples a whole file of `k` decodes to.
std::vector<std::uint16_t> expected_pixels(Kind k) {
  std::vector<std::uint16_t> out;
  for (std::uint32_t y = 0; y < kHeight; ++y)
    for (std::uint32_t x = 0; x < kWidth; ++x)
      for (std::uint32_t c = 0; c < 3; ++c) {
        const std::uint32_t grey = stored(k, x, y, 0), depth_max = (1u << bits_of(k)) - 1;
        switch (k) {
          case Kind::Rgb16: out.push_back(static_cast<std::uint16_t>(stored(k, x, y, c))); break;
          case Kind::Planes8: out.push_back(static_cast<std::uint16_t>(stored(k, x, y, c) * 257)); break;
          case Kind::MinIsWhite: out.push_back(static_cast<std::uint16_t>((255 - grey) * 257)); break;
          case Kind::Palette: out.push_back(palette_entry(grey, c)); break;
          default: out.push_back(static_cast<std::uint16_t>(grey * 255 / depth_max * 257)); break;
        }
      }
  return out;
}

bool subsampled(Kind k) { return k == Kind::Colour420 || k == Kind::Colour422 || k == Kind::Colour440; }

std::uint16_t samples_of(Kind k) {
  if (k == Kind::Cmyk8) return 4;
  return k == Kind::Rgb16 || k == Kind::Rgb8 || k == Kind::Planes8 || k == Kind::YCbCr || subsampled(k) ? 3 : 1;
}

// How a picture is cut and coded beyond its compression: in tiles (always for Tiles8) or strips
// of `strip_rows` rows (JPEG strips: `jpeg_rows`), with `predictor`. WebP is lossless.
struct Cut {
  bool tiles = false;
  std::uint32_t strip_rows = kRowsPerStrip;
  std::uint16_t predictor = PREDICTOR_NONE;
  bool planes = false;  // in separate planes (always for Planes8)
};

bool in_planes(Kind k, const Cut& cut) { return k == Kind::Planes8 || cut.planes; }

// A TIFF of `k` opened for writing, `width` by `height`, its tags set; JPEG strips hold
// `jpeg_rows` rows (whole blocks of 8).
TIFF* start_picture(const fs::path& p, Kind k, std::uint16_t compression, std::uint32_t jpeg_rows, std::uint32_t height,
                    std::uint32_t width, const Cut& cut = {}) {
  TIFF* t = TIFFOpen(p.c_str(), "w");
  EXPECT_TRUE(t) << p;
  if (!t) return nullptr;
  const std::uint16_t spp = samples_of(k);
  const std::uint16_t photometric = k == Kind::Rgb16 || k == Kind::Rgb8 || k == Kind::Planes8 ? PHOTOMETRIC_RGB
                                    : k == Kind::YCbCr || subsampled(k)                       ? PHOTOMETRIC_YCBCR
                                    : k == Kind::MinIsWhite                                   ? PHOTOMETRIC_MINISWHITE
                                    : k == Kind::Palette                                      ? PHOTOMETRIC_PALETTE
                                    : k == Kind::Cmyk8                                        ? PHOTOMETRIC_SEPARATED
                                    : k == Kind::Fax1                                         ? PHOTOMETRIC_MINISWHITE
                                                                                              : PHOTOMETRIC_MINISBLACK;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits_of(k));
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, in_planes(k, cut) ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
  if (k == Kind::Tiles8 || cut.tiles) {
    TIFFSetField(t, TIFFTAG_TILEWIDTH, kTile);
    TIFFSetField(t, TIFFTAG_TILELENGTH, kTile);
  } else {
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, compression == COMPRESSION_JPEG ? jpeg_rows : cut.strip_rows);
  }
  TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
  if (cut.predictor != PREDICTOR_NONE) TIFFSetField(t, TIFFTAG_PREDICTOR, cut.predictor);
  if (compression == COMPRESSION_WEBP) TIFFSetField(t, TIFFTAG_WEBP_LOSSLESS, 1);
  if (k == Kind::YCbCr) TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, 1, 1);
  if (subsampled(k)) {
    TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, k == Kind::Colour440 ? 1 : 2, k == Kind::Colour422 ? 1 : 2);
    TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);  // RGB rows in, libjpeg converts
  }
  if (k == Kind::Palette) {
    std::vector<std::uint16_t> map[3];
    for (std::uint32_t c = 0; c < 3; ++c)
      for (std::uint32_t i = 0; i < 256; ++i) map[c].push_back(palette_entry(i, c));
    TIFFSetField(t, TIFFTAG_COLORMAP, map[0].data(), map[1].data(), map[2].data());
  }
  return t;
}

// Row `y` of `k`'s plane `plane` (`per` samples a pixel), `bytes` long, as it is handed to libtiff.
Bytes picture_row(Kind k, std::size_t bytes, std::uint32_t width, std::uint32_t y, std::uint16_t plane,
                  std::uint16_t per) {
  Bytes row(bytes, 0);
  const std::uint16_t bits = bits_of(k);
  for (std::uint32_t x = 0; x < width; ++x)
    for (std::uint16_t s = 0; s < per; ++s) {
      const std::uint32_t v = stored(k, x, y, plane + s);
      if (bits == 16) {
        row[(x * per + s) * 2] = static_cast<std::uint8_t>(v);
        row[(x * per + s) * 2 + 1] = static_cast<std::uint8_t>(v >> 8);
        continue;
      }
      const std::size_t bit = (std::size_t{x} * per + s) * bits;  // most significant bits first
      row[bit / 8] |= static_cast<std::uint8_t>(v << (8 - bits - bit % 8));
    }
  return row;
}

// A small picture of `k` written by libtiff, `width` by `height`; JPEG strips hold `jpeg_rows`
// rows (whole blocks of 8).
void write_picture(const fs::path& p, Kind k, std::uint16_t compression = COMPRESSION_NONE, std::uint32_t jpeg_rows = 8,
                   std::uint32_t height = kHeight, std::uint32_t width = kWidth, const Cut& cut = {}) {
  TIFF* t = start_picture(p, k, compression, jpeg_rows, height, width, cut);
  ASSERT_TRUE(t);
  const std::uint16_t spp = samples_of(k);
  const std::uint16_t nplanes = in_planes(k, cut) ? spp : 1, per = in_planes(k, cut) ? 1 : spp;
  if (cut.tiles && k != Kind::Tiles8) {
    // Whole rows of the picture, a tile's columns of them in each tile (whole bytes at 1 bit).
    const std::size_t row_bytes = (std::size_t{width} * per * bits_of(k) + 7) / 8;
    const std::size_t tile_row = std::size_t{kTile} * per * bits_of(k) / 8;
    for (std::uint16_t plane = 0; plane < nplanes; ++plane)
      for (std::uint32_t ty = 0; ty < height; ty += kTile)
        for (std::uint32_t tx = 0; tx < width; tx += kTile) {
          Bytes tile(static_cast<std::size_t>(TIFFTileSize(t)), 0);
          for (std::uint32_t y = ty; y < std::min(ty + kTile, height); ++y) {
            const Bytes row = picture_row(k, row_bytes + tile_row, width, y, plane, per);
            std::copy_n(row.begin() + static_cast<std::ptrdiff_t>(tx / kTile * tile_row), tile_row,
                        tile.begin() + static_cast<std::ptrdiff_t>((y - ty) * tile_row));
          }
          ASSERT_GE(TIFFWriteTile(t, tile.data(), tx, ty, 0, plane), 0);
        }
    TIFFClose(t);
    return;
  }
  if (k == Kind::Tiles8) {
    for (std::uint32_t ty = 0; ty < height; ty += kTile)
      for (std::uint32_t tx = 0; tx < width; tx += kTile) {
        Bytes tile(kTile * kTile, 0);
        for (std::uint32_t y = ty; y < std::min(ty + kTile, height); ++y)
          for (std::uint32_t x = tx; x < std::min(tx + kTile, width); ++x)
            tile[(y - ty) * kTile + x - tx] = static_cast<std::uint8_t>(stored(k, x, y, 0));
        ASSERT_GE(TIFFWriteTile(t, tile.data(), tx, ty, 0, 0), 0);
      }
    TIFFClose(t);
    return;
  }
  for (std::uint16_t plane = 0; plane < nplanes; ++plane)
    for (std::uint32_t y = 0; y < height; ++y) {
      Bytes row = picture_row(k, static_cast<std::size_t>(TIFFScanlineSize(t)), width, y, plane, per);
      ASSERT_EQ(TIFFWriteScanline(t, row.data(), y, plane), 1);
    }
  TIFFClose(t);
}

// A JPEG made by libjpeg: `width` by `height`, `components` samples a pixel in colour space
// `in`; `set` changes libjpeg's default settings, `fill` writes row y's samples.
Bytes encode_jpeg(std::uint32_t width, std::uint32_t height, int components, J_COLOR_SPACE in,
                  const std::function<void(jpeg_compress_struct&)>& set,
                  const std::function<void(std::uint32_t, Bytes&)>& fill) {
  jpeg_compress_struct c;
  jpeg_error_mgr e;
  c.err = jpeg_std_error(&e);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = width;
  c.image_height = height;
  c.input_components = components;
  c.in_color_space = in;
  jpeg_set_defaults(&c);
  set(c);
  jpeg_start_compress(&c, TRUE);
  Bytes row(std::size_t{width} * static_cast<std::size_t>(components));
  for (std::uint32_t y = 0; y < height; ++y) {
    fill(y, row);
    JSAMPROW samples = row.data();
    jpeg_write_scanlines(&c, &samples, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  Bytes out(mem, mem + size);
  std::free(mem);
  return out;
}

// How the JPEG strips are coded: baseline in one scan, as libtiff writes them; progressive; or
// sequential in a scan for each component. libjpeg reads the scans of the last two whole before
// their first row.
enum class Coding { Baseline, Progressive, ScanPerComponent };

const char* name_of(Coding c) {
  return c == Coding::Baseline ? "baseline" : c == Coding::Progressive ? "progressive" : "scan-per-component";
}

// Rows `y` to `y + rows` of `k`'s plane `plane` (`per` samples a pixel) as a JPEG of several
// scans coded as `coding` says, with its own tables, made by libjpeg with the samples libtiff's
// writer would hand it.
Bytes scans_strip(Kind k, Coding coding, std::uint32_t width, std::uint32_t y, std::uint32_t rows, std::uint16_t plane,
                  std::uint16_t per) {
  const J_COLOR_SPACE in = per == 1 ? JCS_GRAYSCALE : subsampled(k) ? JCS_RGB : JCS_YCbCr;
  static const jpeg_scan_info by_component[3] = {{1, {0}, 0, 63, 0, 0}, {1, {1}, 0, 63, 0, 0}, {1, {2}, 0, 63, 0, 0}};
  auto set = [&](jpeg_compress_struct& c) {
    if (per == 3) {
      jpeg_set_colorspace(&c, JCS_YCbCr);
      c.comp_info[0].h_samp_factor = k == Kind::Colour420 || k == Kind::Colour422 ? 2 : 1;
      c.comp_info[0].v_samp_factor = k == Kind::Colour420 || k == Kind::Colour440 ? 2 : 1;
    }
    c.write_JFIF_header = FALSE;  // as libtiff writes its strips
    c.write_Adobe_marker = FALSE;
    if (coding == Coding::Progressive) jpeg_simple_progression(&c);
    if (coding == Coding::ScanPerComponent && per == 3) {
      c.scan_info = by_component;
      c.num_scans = 3;
    }
  };
  auto fill = [&](std::uint32_t r, Bytes& row) { row = picture_row(k, row.size(), width, y + r, plane, per); };
  return encode_jpeg(width, rows, per, in, set, fill);
}

// The picture of write_picture in JPEG strips of `jpeg_rows` rows, each coded as `coding` says
// with its own tables, written raw through libtiff; a plane's last strip holds the rows left.
void write_scans_picture(const fs::path& p, Kind k, Coding coding, std::uint32_t jpeg_rows, std::uint32_t height,
                         std::uint32_t width = kWidth) {
  TIFF* t = start_picture(p, k, COMPRESSION_JPEG, jpeg_rows, height, width);
  ASSERT_TRUE(t);
  const std::uint16_t spp = samples_of(k);
  const std::uint16_t nplanes = k == Kind::Planes8 ? spp : 1, per = k == Kind::Planes8 ? 1 : spp;
  const std::uint32_t per_plane = (height + jpeg_rows - 1) / jpeg_rows;
  for (std::uint16_t plane = 0; plane < nplanes; ++plane)
    for (std::uint32_t s = 0; s < per_plane; ++s) {
      const std::uint32_t y = s * jpeg_rows;
      Bytes strip = scans_strip(k, coding, width, y, std::min(jpeg_rows, height - y), plane, per);
      ASSERT_EQ(TIFFWriteRawStrip(t, plane * per_plane + s, strip.data(), static_cast<tmsize_t>(strip.size())),
                static_cast<tmsize_t>(strip.size()));
    }
  TIFFClose(t);
}

// Whether the JPEG strips of `k` hold one component each: in one scan however they are coded,
// but for progressive.
bool one_component_strips(Kind k) { return samples_of(k) == 1 || k == Kind::Planes8; }

// The JPEG picture of `k` in strips of `jpeg_rows` rows, coded as `coding` says.
void write_jpeg_picture(const fs::path& p, Kind k, Coding coding, std::uint32_t jpeg_rows, std::uint32_t height) {
  if (coding == Coding::Baseline) write_picture(p, k, COMPRESSION_JPEG, jpeg_rows, height);
  else write_scans_picture(p, k, coding, jpeg_rows, height);
}

// The offsets or the byte counts of the strips or tiles of a little-endian TIFF, SHORT or
// LONG, kept in the file or in the directory entry itself.
class StripTable {
 public:
  static StripTable offsets(Bytes& file) { return StripTable(file, TIFFTAG_STRIPOFFSETS, TIFFTAG_TILEOFFSETS); }
  static StripTable counts(Bytes& file) { return StripTable(file, TIFFTAG_STRIPBYTECOUNTS, TIFFTAG_TILEBYTECOUNTS); }
  std::uint32_t size() const { return u32(entry_ + 4); }
  std::uint32_t get(std::size_t i) const { return width() == 2 ? u16(at(i)) : u32(at(i)); }
  void set(std::size_t i, std::uint32_t v) {
    for (std::size_t b = 0; b < width(); ++b) file_[at(i) + b] = static_cast<std::uint8_t>(v >> (8 * b));
  }
  // Declares only the first n values (kept in the file both before and after).
  void shorten(std::uint32_t n) {
    ASSERT_GT(n * width(), 4u);
    for (std::size_t b = 0; b < 4; ++b) file_[entry_ + 4 + b] = static_cast<std::uint8_t>(n >> (8 * b));
  }

 private:
  std::size_t width() const { return u16(entry_ + 2) == TIFF_SHORT ? 2 : 4; }
  std::size_t at(std::size_t i) const {
    return (size() * width() <= 4 ? entry_ + 8 : std::size_t{u32(entry_ + 8)}) + i * width();
  }
  std::uint32_t u16(std::size_t o) const { return file_[o] | file_[o + 1] << 8; }
  std::uint32_t u32(std::size_t o) const { return u16(o) | u16(o + 2) << 16; }
  StripTable(Bytes& file, std::uint16_t strip_tag, std::uint16_t tile_tag) : file_(file) {
    const std::size_t ifd = u32(4), n = u16(ifd);
    for (std::size_t e = 0; e < n; ++e)
      if (const std::uint32_t tag = u16(ifd + 2 + 12 * e); tag == strip_tag || tag == tile_tag)
        entry_ = ifd + 2 + 12 * e;
    EXPECT_NE(entry_, 0u) << "no tag " << strip_tag;
  }
  Bytes& file_;
  std::size_t entry_ = 0;
};

TEST(DamagedTiff, StripsWithoutPixelsOrPastTheEndAreRefused) {
  test::TempDir dir;
  const std::string missing = "Cannot read this file: Part of the TIFF image data is missing";
  const std::string beyond = "Cannot read this file: Part of the TIFF image data lies beyond the end of the file";
  auto zero_strip = [](Bytes& f) {
    StripTable::offsets(f).set(2, 0);
    StripTable::counts(f).set(2, 0);
  };
  auto short_offsets = [](Bytes& f) { StripTable::offsets(f).shorten(3); };
  auto first_plane_only = [](Bytes& f) {
    StripTable::offsets(f).shorten(4);
    StripTable::counts(f).shorten(4);
  };
  auto past_the_end = [](Bytes& f) { StripTable::offsets(f).set(1, static_cast<std::uint32_t>(f.size())); };
  struct Case {
    Kind kind;
    const char* damage;
    std::function<void(Bytes&)> patch;
    const std::string& refusal;
  };
  const std::vector<Case> cases = {
      {Kind::Rgb16, "zero offset and count", zero_strip, missing},
      {Kind::Palette, "zero offset and count", zero_strip, missing},
      {Kind::Rgb16, "short StripOffsets", short_offsets, missing},
      {Kind::Bits4, "short StripOffsets", short_offsets, missing},
      {Kind::Tiles8, "short TileOffsets", short_offsets, missing},
      {Kind::Planes8, "red plane only", first_plane_only, missing},
      {Kind::MinIsWhite, "strip past the end", past_the_end, beyond},
      {Kind::Palette, "strip past the end", past_the_end, beyond},
      {Kind::YCbCr, "strip past the end", past_the_end, beyond},
      {Kind::Bits1, "strip past the end", past_the_end, beyond},
      {Kind::Bits2, "strip past the end", past_the_end, beyond},
      {Kind::Bits4, "strip past the end", past_the_end, beyond},
  };
  for (const Case& c : cases) {
    const fs::path p = dir / (std::string(name_of(c.kind)) + ".tif");
    write_picture(p, c.kind);
    Bytes file = test::read_bytes(p);
    c.patch(file);
    test::write_bytes(p, file);
    auto r = read_photo(p.string());
    EXPECT_EQ(r ? std::string("opened") : r.error(), c.refusal) << name_of(c.kind) << ", " << c.damage;
  }
}

// A strip whose compressed data is damaged: the RGBA reader stops at it instead of repeating
// the strip before.
TEST(DamagedTiff, UndecodableStripStopsTheRgbaReader) {
  test::TempDir dir;
  for (const Kind k : {Kind::Palette, Kind::MinIsWhite}) {
    const fs::path p = dir / (std::string(name_of(k)) + ".tif");
    write_picture(p, k, COMPRESSION_ADOBE_DEFLATE);
    Bytes file = test::read_bytes(p);
    const StripTable offsets = StripTable::offsets(file), counts = StripTable::counts(file);
    for (std::size_t b = 0; b < counts.get(1); ++b) file[offsets.get(1) + b] = 0xFF;
    test::write_bytes(p, file);
    auto r = read_photo(p.string());
    EXPECT_TRUE(!r && r.error().starts_with("Cannot read this file: "))
        << name_of(k) << ": " << (r ? "opened" : r.error());
  }
}

// A little-endian TIFF written by hand: the header, one directory right after it (so before the
// data, unlike libtiff's files), the directory's longer values, then `data`. The data starts at
// data_start(tags), which depends only on the tags' counts.
struct Tag {
  std::uint16_t tag, type;  // TIFF_SHORT or TIFF_LONG
  std::vector<std::uint32_t> values;
  std::size_t bytes() const { return values.size() * (type == TIFF_SHORT ? 2 : 4); }
};

std::uint32_t data_start(const std::vector<Tag>& tags) {
  std::size_t n = 8 + 2 + 12 * tags.size() + 4;
  for (const Tag& t : tags)
    if (t.bytes() > 4) n += t.bytes();
  return static_cast<std::uint32_t>(n);
}

Bytes directory_first_tiff(std::vector<Tag> tags, const Bytes& data) {
  std::sort(tags.begin(), tags.end(), [](const Tag& a, const Tag& b) { return a.tag < b.tag; });
  Bytes out(data_start(tags), 0);
  auto put = [&](std::size_t at, std::uint32_t v, std::size_t width) {
    for (std::size_t b = 0; b < width; ++b) out[at + b] = static_cast<std::uint8_t>(v >> (8 * b));
  };
  out[0] = out[1] = 'I';
  put(2, 42, 2);
  put(4, 8, 4);
  put(8, static_cast<std::uint32_t>(tags.size()), 2);
  std::size_t spill = 8 + 2 + 12 * tags.size() + 4;  // after the next-directory offset 0
  for (std::size_t i = 0; i < tags.size(); ++i) {
    const Tag& t = tags[i];
    const std::size_t entry = 10 + 12 * i, width = t.type == TIFF_SHORT ? 2 : 4;
    put(entry, t.tag, 2);
    put(entry + 2, t.type, 2);
    put(entry + 4, static_cast<std::uint32_t>(t.values.size()), 4);
    std::size_t at = entry + 8;
    if (t.bytes() > 4) {
      put(entry + 8, static_cast<std::uint32_t>(spill), 4);
      at = spill;
      spill += t.bytes();
    }
    for (std::size_t k = 0; k < t.values.size(); ++k) put(at + k * width, t.values[k], width);
  }
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// The grey picture of Kind::Tiles8 as an 8-bit grey TIFF of four strips with its directory
// first, so that the last strip ends at the file's last byte; `last_count_extra` is added to
// the last strip's byte count.
Bytes grey_strips_after_directory(std::uint32_t last_count_extra) {
  std::vector<Tag> tags = {{TIFFTAG_IMAGEWIDTH, TIFF_SHORT, {kWidth}},
                           {TIFFTAG_IMAGELENGTH, TIFF_SHORT, {kHeight}},
                           {TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, {8}},
                           {TIFFTAG_COMPRESSION, TIFF_SHORT, {COMPRESSION_NONE}},
                           {TIFFTAG_PHOTOMETRIC, TIFF_SHORT, {PHOTOMETRIC_MINISBLACK}},
                           {TIFFTAG_STRIPOFFSETS, TIFF_LONG, {0, 0, 0, 0}},
                           {TIFFTAG_SAMPLESPERPIXEL, TIFF_SHORT, {1}},
                           {TIFFTAG_ROWSPERSTRIP, TIFF_SHORT, {kRowsPerStrip}},
                           {TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, {0, 0, 0, 0}}};
  const std::uint32_t strip = kWidth * kRowsPerStrip, start = data_start(tags);
  for (Tag& t : tags)
    for (std::uint32_t i = 0; i < 4; ++i) {
      if (t.tag == TIFFTAG_STRIPOFFSETS) t.values[i] = start + i * strip;
      if (t.tag == TIFFTAG_STRIPBYTECOUNTS) t.values[i] = strip + (i == 3 ? last_count_extra : 0);
    }
  Bytes pixels;
  for (std::uint32_t y = 0; y < kHeight; ++y)
    for (std::uint32_t x = 0; x < kWidth; ++x)
      pixels.push_back(static_cast<std::uint8_t>(stored(Kind::Tiles8, x, y, 0)));
  return directory_first_tiff(tags, pixels);
}

// The past-the-end check counts a strip that ends at the last byte as inside the file, and one
// that runs a single byte further as outside it.
TEST(DamagedTiff, LastStripEndingAtTheLastByteOpensAndOneByteMoreIsRefused) {
  test::TempDir dir;
  const fs::path p = dir / "directory-first.tif";
  test::write_bytes(p, grey_strips_after_directory(0));
  auto whole = read_photo(p.string());
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->image.pixels, expected_pixels(Kind::Tiles8));

  test::write_bytes(p, grey_strips_after_directory(1));
  auto over = read_photo(p.string());
  EXPECT_EQ(over ? std::string("opened") : over.error(),
            "Cannot read this file: Part of the TIFF image data lies beyond the end of the file");
}

constexpr std::array<std::uint8_t, 2> kFrameHeader = {0xFF, 0xC0};  // a baseline JPEG's frame header (SOF0)
constexpr std::uint8_t kProgressiveFrameHeader = 0xC2;              // after 0xFF: a progressive one's (SOF2)

// Writes `v` at `at`, most significant byte first, as JPEG stores numbers.
void set_u16_be(std::uint8_t* at, std::uint32_t v) {
  at[0] = static_cast<std::uint8_t>(v >> 8);
  at[1] = static_cast<std::uint8_t>(v & 0xFF);
}

// A baseline JPEG of the test pattern, `height` rows tall, made by libjpeg, with a restart marker
// after every `restart_rows` rows of blocks when that is not 0.
Bytes jpeg_picture(int restart_rows = 0, std::uint32_t height = kHeight) {
  auto set = [&](jpeg_compress_struct& c) { c.restart_in_rows = restart_rows; };
  auto fill = [](std::uint32_t y, Bytes& row) {
    for (std::uint32_t i = 0; i < row.size(); ++i)
      row[i] = static_cast<std::uint8_t>(stored(Kind::Planes8, i / 3, y, i % 3));
  };
  return encode_jpeg(kWidth, height, 3, JCS_RGB, set, fill);
}

// An old-style JPEG TIFF as old scanners wrote them: JPEGInterchangeFormat points at the JPEG's
// header (up to its scan header) and the one strip holds the compressed data after it. A padded
// one is in strips of one row of blocks (16 rows), split at the restart markers that libtiff
// puts back between strips, with `pad` extraneous bytes after the first strip's data (more than
// libjpeg reads ahead, so that it skips them with a warning); its pixels are the plain one's.
// The JPEG's frame header declares `extra_rows` rows more than the picture has and holds.
Bytes old_style_jpeg_tiff(std::size_t pad = 0, std::uint16_t extra_rows = 0, std::uint32_t height = kHeight) {
  Bytes jpeg = jpeg_picture(pad > 0 ? 1 : 0, height);
  if (extra_rows > 0) {
    const auto frame = std::search(jpeg.begin(), jpeg.end(), kFrameHeader.begin(), kFrameHeader.end());
    EXPECT_TRUE(frame < jpeg.end() - 7) << "no frame header";
    if (frame < jpeg.end() - 7) set_u16_be(&*(frame + 5), height + extra_rows);
  }
  std::size_t header = 2;  // after SOI: marker segments up to and with the scan header (SOS)
  while (header + 4 <= jpeg.size()) {
    const std::uint8_t marker = jpeg[header + 1];
    header += 2 + (std::size_t{jpeg[header + 2]} << 8 | jpeg[header + 3]);
    if (marker == 0xDA) break;
  }
  std::vector<Bytes> strips(1);
  for (std::size_t i = header; i < jpeg.size(); ++i) {
    if (pad > 0 && jpeg[i] == 0xFF && (jpeg[i + 1] & 0xF8) == 0xD0) {  // a restart marker
      strips.emplace_back();
      ++i;
      continue;
    }
    strips.back().push_back(jpeg[i]);
  }
  if (pad > 0) strips[0].insert(strips[0].end(), pad, 0x00);
  const auto none = std::vector<std::uint32_t>(strips.size(), 0);
  std::vector<Tag> tags = {{TIFFTAG_IMAGEWIDTH, TIFF_SHORT, {kWidth}},
                           {TIFFTAG_IMAGELENGTH, TIFF_SHORT, {height}},
                           {TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, {8, 8, 8}},
                           {TIFFTAG_COMPRESSION, TIFF_SHORT, {COMPRESSION_OJPEG}},
                           {TIFFTAG_PHOTOMETRIC, TIFF_SHORT, {PHOTOMETRIC_YCBCR}},
                           {TIFFTAG_STRIPOFFSETS, TIFF_LONG, none},
                           {TIFFTAG_SAMPLESPERPIXEL, TIFF_SHORT, {3}},
                           {TIFFTAG_ROWSPERSTRIP, TIFF_SHORT, {pad > 0 ? 16 : height}},
                           {TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, none},
                           {TIFFTAG_PLANARCONFIG, TIFF_SHORT, {PLANARCONFIG_CONTIG}},
                           {TIFFTAG_JPEGPROC, TIFF_SHORT, {JPEGPROC_BASELINE}},
                           {TIFFTAG_JPEGIFOFFSET, TIFF_LONG, {0}},
                           {TIFFTAG_JPEGIFBYTECOUNT, TIFF_LONG, {static_cast<std::uint32_t>(header)}},
                           {TIFFTAG_YCBCRSUBSAMPLING, TIFF_SHORT, {2, 2}}};
  const std::uint32_t start = data_start(tags);
  Bytes data(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(header));
  std::vector<std::uint32_t> offsets, counts;
  for (const Bytes& strip : strips) {
    offsets.push_back(start + static_cast<std::uint32_t>(data.size()));
    counts.push_back(static_cast<std::uint32_t>(strip.size()));
    data.insert(data.end(), strip.begin(), strip.end());
  }
  for (Tag& t : tags) {
    if (t.tag == TIFFTAG_JPEGIFOFFSET) t.values = {start};
    if (t.tag == TIFFTAG_STRIPOFFSETS) t.values = offsets;
    if (t.tag == TIFFTAG_STRIPBYTECOUNTS) t.values = counts;
  }
  return directory_first_tiff(tags, data);
}

// JPEG-compressed strips or tiles whose data ends early (their byte counts halved, as in a file
// cut and patched up) would decode with grey rows; they are refused as libjpeg words it, while
// the same files whole open.
TEST(DamagedTiff, JpegDataEndingEarlyIsRefused) {
  test::TempDir dir;
  const std::string premature = "Cannot read this file: Premature end of JPEG file";
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> write;
    std::string refusal;
  };
  auto new_style = [](Kind k) { return [k](const fs::path& p) { write_picture(p, k, COMPRESSION_JPEG); }; };
  const std::vector<Case> cases = {
      {"YCbCr strips (RGBA reader)", new_style(Kind::YCbCr), premature},
      {"grey strips, min-is-white (RGBA reader)", new_style(Kind::MinIsWhite), premature},
      {"RGB planes (read as stored)", new_style(Kind::Planes8), premature},
      {"grey tiles (read as stored)", new_style(Kind::Tiles8), premature},
      {"old-style JPEG", [](const fs::path& p) { test::write_bytes(p, old_style_jpeg_tiff()); },
       "Cannot read this file: Corrupt JPEG data: premature end of data segment"},
  };
  for (const Case& c : cases) {
    const fs::path p = dir / "jpeg.tif";
    c.write(p);
    auto whole = read_photo(p.string());
    ASSERT_TRUE(whole) << c.what << ": " << whole.error();
    EXPECT_EQ(whole->image.width, kWidth) << c.what;
    Bytes file = test::read_bytes(p);
    StripTable counts = StripTable::counts(file);
    for (std::size_t i = 0; i < counts.size(); ++i) counts.set(i, counts.get(i) / 2);
    test::write_bytes(p, file);
    auto cut = read_photo(p.string());
    EXPECT_EQ(cut ? std::string("opened") : cut.error(), c.refusal) << c.what;
  }
}

// Where a strip's compressed data begins (after its scan header), and its length, both in
// bytes from the strip's start.
struct JpegStrip {
  std::size_t data_start, count;
};

// Puts one extraneous byte before the scan marker (FF DA) of every strip or tile, as some writers
// pad them: each padded strip is written again at the end of the file, and its offset and byte
// count point there.
std::vector<JpegStrip> pad_before_scan_markers(Bytes& file) {
  StripTable offsets = StripTable::offsets(file), counts = StripTable::counts(file);
  std::vector<JpegStrip> strips;
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    const std::size_t from = offsets.get(i), to = from + counts.get(i);
    std::size_t marker = from;
    while (marker + 3 < to && !(file[marker] == 0xFF && file[marker + 1] == 0xDA)) ++marker;
    EXPECT_LT(marker + 3, to) << "no scan marker in strip " << i;
    const std::size_t header = 2 + (std::size_t{file[marker + 2]} << 8 | file[marker + 3]);
    Bytes padded(file.begin() + static_cast<std::ptrdiff_t>(from), file.begin() + static_cast<std::ptrdiff_t>(marker));
    padded.push_back(0x00);
    padded.insert(padded.end(), file.begin() + static_cast<std::ptrdiff_t>(marker),
                  file.begin() + static_cast<std::ptrdiff_t>(to));
    offsets.set(i, static_cast<std::uint32_t>(file.size()));
    counts.set(i, static_cast<std::uint32_t>(padded.size()));
    file.insert(file.end(), padded.begin(), padded.end());
    strips.push_back({marker - from + 1 + header, padded.size()});
  }
  return strips;
}

// Whether `r` is the refusal of a JPEG strip cut short: libjpeg found its data ended early. A
// strip of several scans, whose later scans come with marker segments of their own (Huffman
// tables, scan headers), may also be cut within one of them, which libjpeg then finds malformed.
bool refused_as_cut(const std::expected<DecodedPhoto, std::string>& r, bool several_scans) {
  if (r) return false;
  return r.error() == "Cannot read this file: Premature end of JPEG file" ||
         (several_scans && r.error().starts_with("Cannot read this file: JPEGLib: "));
}

// Strip `i` of `file`, laid out as `strip`, cut at every point of its compressed data and written
// to `p`: how each cut that was not refused as cut short read.
std::vector<std::string> cuts_not_refused(const fs::path& p, const Bytes& file, std::size_t i, const JpegStrip& strip,
                                          bool several_scans = false) {
  std::vector<std::string> wrong;
  for (std::size_t count = strip.data_start; count < strip.count; ++count) {
    Bytes cut = file;
    StripTable::counts(cut).set(i, static_cast<std::uint32_t>(count));
    test::write_bytes(p, cut);
    auto r = read_photo(p.string());
    if (refused_as_cut(r, several_scans)) continue;
    wrong.push_back(fmt::format("{} of {} bytes: {}", count, strip.count, r ? "opened" : r.error()));
  }
  return wrong;
}

// libjpeg passes on only the first warning of each strip, here the one about the extraneous
// byte: a strip that then ends early must be refused all the same, wherever it is cut (its end
// marker included), while the whole padded files open with the pixels of unpadded ones.
TEST(DamagedTiff, JpegDataEndingEarlyAfterAnotherWarningIsRefused) {
  test::TempDir dir;
  for (const Kind k : {Kind::YCbCr, Kind::MinIsWhite, Kind::Planes8, Kind::Tiles8}) {
    const fs::path p = dir / "jpeg.tif";
    write_picture(p, k, COMPRESSION_JPEG);
    auto plain = read_photo(p.string());
    ASSERT_TRUE(plain) << name_of(k) << ": " << plain.error();
    Bytes file = test::read_bytes(p);
    const std::vector<JpegStrip> strips = pad_before_scan_markers(file);
    test::write_bytes(p, file);
    auto padded = read_photo(p.string());
    ASSERT_TRUE(padded) << name_of(k) << ": " << padded.error();
    EXPECT_EQ(padded->image.pixels, plain->image.pixels) << name_of(k);

    // The second strip (or tile) cut at every point of its compressed data.
    const std::vector<std::string> wrong = cuts_not_refused(p, file, 1, strips[1]);
    EXPECT_TRUE(wrong.empty()) << name_of(k) << ": " << wrong.size() << " cut strips not refused, first "
                               << wrong.front();
  }
}

// Sets the height that the JPEG of strip `i` declares in its frame header (baseline or
// progressive).
void declare_rows(Bytes& file, std::size_t i, std::uint16_t rows) {
  const auto from = file.begin() + StripTable::offsets(file).get(i);
  const auto to = from + StripTable::counts(file).get(i);
  const auto frame = std::adjacent_find(from, to, [](std::uint8_t a, std::uint8_t b) {
    return a == kFrameHeader[0] && (b == kFrameHeader[1] || b == kProgressiveFrameHeader);
  });
  ASSERT_LT(frame, to - 7) << "no frame header in strip " << i;
  set_u16_be(&*(frame + 5), rows);
}

// How `got` differs from `want`, both 16-bit RGB pictures: nothing when they are equal.
std::string difference(const lq::core::Rgb16Image& got, const lq::core::Rgb16Image& want) {
  if (got.width != want.width || got.height != want.height)
    return fmt::format("{}x{} instead of {}x{}", got.width, got.height, want.width, want.height);
  std::size_t differ = 0, worst = 0, worst_at = 0;
  for (std::size_t i = 0; i < got.pixels.size(); ++i) {
    const std::size_t d = static_cast<std::size_t>(std::abs(int{got.pixels[i]} - int{want.pixels[i]}));
    differ += d != 0;
    if (d > worst) worst = d, worst_at = i;
  }
  if (differ == 0) return {};
  return fmt::format("{} samples differ, most by {} levels of 255 in row {}", differ, worst / 257,
                     worst_at / 3 / want.width);
}

// How `p` decodes compared with `want` with the memory it is decoded in dirty: what operator new
// hands out filled with 0xA5, and malloc's memory (libtiff's and its codecs' own buffers) filled
// as glibc's MALLOC_PERTURB_ fills it, with two bytes; nothing when every reading is `want`.
std::string difference_whatever_memory(const fs::path& p, const lq::core::Rgb16Image& want) {
  for (const int perturb : {0x55, 0xAA}) {
    const test::PoisonedAllocations poisoned;
    mallopt(M_PERTURB, perturb);
    auto r = read_photo(p.string());
    mallopt(M_PERTURB, 0);
    const std::string d = r ? difference(r->image, want) : r.error();
    if (!d.empty()) return fmt::format("{} (malloc's memory perturbed with {:#x})", d, perturb);
  }
  return {};
}

// libtiff's warning that JPEG data ended early, seen by the handler below.
bool libtiff_ended = false;
void note_libtiff_warning(const char*, const char* fmt, va_list ap) {
  char text[256];
  std::vsnprintf(text, sizeof text, fmt, ap);
  if (std::string_view(text) == "Premature end of JPEG file") libtiff_ended = true;
}

// The picture libtiff's own RGBA reader makes of `p`, as tiff2rgba writes it, in 16-bit RGB;
// `ended` tells whether libtiff warned that JPEG data ended early.
lq::core::Rgb16Image libtiff_pixels(const fs::path& p, bool* ended = nullptr) {
  lq::core::Rgb16Image out;
  libtiff_ended = false;
  const TIFFErrorHandler before = TIFFSetWarningHandler(note_libtiff_warning);
  TIFF* t = TIFFOpen(p.c_str(), "r");
  EXPECT_TRUE(t) << p;
  if (t) {
    std::uint32_t width = 0, height = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
    std::vector<std::uint32_t> raster(std::size_t{width} * height);
    EXPECT_TRUE(TIFFReadRGBAImageOriented(t, width, height, raster.data(), ORIENTATION_TOPLEFT, 1)) << p;
    TIFFClose(t);
    out.width = width;
    out.height = height;
    for (const std::uint32_t px : raster)
      for (const std::uint32_t v : {TIFFGetR(px), TIFFGetG(px), TIFFGetB(px)})
        out.pixels.push_back(static_cast<std::uint16_t>(v * 257));
  }
  TIFFSetWarningHandler(before);
  if (ended) *ended = libtiff_ended;
  return out;
}

// Sets the picture's height (ImageLength, a SHORT or LONG kept in its directory entry) of a
// little-endian TIFF.
void declare_height(Bytes& file, std::uint32_t height) {
  auto u16 = [&](std::size_t o) { return std::uint32_t{file[o]} | std::uint32_t{file[o + 1]} << 8; };
  const std::size_t ifd = u16(4) | u16(6) << 16;
  for (std::size_t e = ifd + 2; e < ifd + 2 + 12 * u16(ifd); e += 12)
    if (u16(e) == TIFFTAG_IMAGELENGTH)
      for (std::size_t b = 0; b < (u16(e + 2) == TIFF_SHORT ? 2 : 4); ++b)
        file[e + 8 + b] = static_cast<std::uint8_t>(height >> (8 * b));
}

// Where strip `i`'s compressed data begins, after its scan header, and its byte count.
JpegStrip scan_data(const Bytes& file, std::size_t i) {
  Bytes copy = file;
  const std::size_t from = StripTable::offsets(copy).get(i), count = StripTable::counts(copy).get(i);
  std::size_t marker = from;
  while (marker + 3 < from + count && !(file[marker] == 0xFF && file[marker + 1] == 0xDA)) ++marker;
  return {marker - from + 2 + (std::size_t{file[marker + 2]} << 8 | file[marker + 3]), count};
}

// A plane's last strip whose JPEG declares the strip's full height, of which the picture uses
// fewer rows, is decoded as libtiff decodes it when it holds what libjpeg reads of it for those
// rows, and otherwise as the strip of the rows used. Each strip baseline (written by libtiff),
// progressive, or in a scan for each component (the last two read whole, every scan, before the
// first row: "of several scans" below).
//   - Padded: the encoder coded the whole strip (the file was written taller, then declared
//     shorter). Read as it stands, its padding rows feeding the chroma of the last rows used. A
//     baseline one without its end marker, or with the padding rows' data cut 3 or 40 bytes
//     short, keeps the whole file's pixels; one of several scans so cut is refused, as libjpeg
//     reads every scan through to the end marker. Cut within the rows used, either is refused.
//   - Used rows only: the strip of the rows used, its frame height raised to the strip's. Where
//     libjpeg would read blocks below them (chroma halved downwards: 32 rows used of 64, or any
//     strip of several scans, which libtiff reads whole) it is read as that strip and opens with
//     its twin's pixels (the same picture written with a true height); where the strip holds
//     every row of blocks it declares (4 rows of a 16-row baseline 4:2:0 strip) it is read as it
//     stands. Cut anywhere in its compressed data, it is refused.
// Both also with an extraneous byte before every strip's scan marker (the first warning then is
// that one, and the strips are read again), and the one strip's frame height is never read into
// another strip's.
TEST(DamagedTiff, JpegLastStripDeclaringTheStripsHeightDecodesAsLibtiffDecodesIt) {
  test::TempDir dir;
  const std::string premature = "Cannot read this file: Premature end of JPEG file";
  const Kind kinds[] = {Kind::Grey8,     Kind::MinIsWhite, Kind::YCbCr,  Kind::Colour422,
                        Kind::Colour420, Kind::Colour440,  Kind::Planes8};
  struct Shape {
    std::uint32_t rows, height;  // rows per strip, and of the picture
    bool twin;                   // the used-rows-only baseline strip opens as its twin (else as libtiff reads it)
  };
  const Shape shapes[] = {{64, 96, true}, {16, kHeight, false}};
  const fs::path p = dir / "jpeg.tif";
  for (const Coding coding : {Coding::Baseline, Coding::Progressive, Coding::ScanPerComponent})
    for (const Kind k : kinds)
      for (const Shape& shape : shapes) {
        if (coding == Coding::ScanPerComponent && one_component_strips(k)) continue;
        const bool scans = coding != Coding::Baseline;
        const std::string what = fmt::format("{} {} in {}-row strips, {} rows", name_of(coding), name_of(k), shape.rows,
                                             shape.height);
        const std::uint32_t per_plane = (shape.height + shape.rows - 1) / shape.rows;
        auto read = [&](const Bytes& file) {
          test::write_bytes(p, file);
          return read_photo(p.string());
        };
        auto opens_as = [&](const Bytes& file, const lq::core::Rgb16Image& want) {
          auto r = read(file);
          return r ? difference(r->image, want) : r.error();
        };
        auto cut_last = [&](Bytes file, std::uint32_t bytes) {
          StripTable counts = StripTable::counts(file);
          for (std::uint32_t last = per_plane - 1; last < counts.size(); last += per_plane)
            counts.set(last, counts.get(last) - bytes);
          return file;
        };

        // Padded.
        write_jpeg_picture(p, k, coding, shape.rows, per_plane * shape.rows);
        Bytes padded = test::read_bytes(p);
        declare_height(padded, shape.height);
        test::write_bytes(p, padded);
        const lq::core::Rgb16Image libtiff = libtiff_pixels(p);
        ASSERT_EQ(libtiff.height, shape.height) << what;
        EXPECT_EQ(opens_as(padded, libtiff), "") << what << ", padded";
        Bytes junk = padded;
        pad_before_scan_markers(junk);
        EXPECT_EQ(opens_as(junk, libtiff), "") << what << ", padded with junk";
        if (shape.rows == 64) {
          const std::string short_padding = scans ? premature : "";
          for (const std::uint32_t bytes : {2, 5, 42})
            EXPECT_EQ(opens_as(cut_last(padded, bytes), libtiff), short_padding)
                << what << ", padded, " << bytes << " bytes short";
          EXPECT_EQ(opens_as(cut_last(junk, 2), libtiff), short_padding) << what << ", padded with junk, no end marker";
          // Cut within the rows used: the first 32 of 64.
          const std::uint32_t last = StripTable::counts(padded).size() - 1;
          const JpegStrip strip = scan_data(padded, last);
          for (const std::size_t at : {strip.data_start + 1, strip.data_start + (strip.count - strip.data_start) / 4}) {
            Bytes cut = padded;
            StripTable::counts(cut).set(last, static_cast<std::uint32_t>(at));
            auto r = read(cut);
            EXPECT_TRUE(refused_as_cut(r, scans))
                << what << ", padded, cut to " << at << ": " << (r ? "opened" : r.error());
          }
        }

        // Used rows only.
        write_jpeg_picture(p, k, coding, shape.rows, shape.height);
        auto twin = read_photo(p.string());
        ASSERT_TRUE(twin) << what << ": " << twin.error();
        Bytes declared = test::read_bytes(p);
        const std::uint32_t strips = StripTable::counts(declared).size();
        for (std::uint32_t last = per_plane - 1; last < strips; last += per_plane)
          declare_rows(declared, last, static_cast<std::uint16_t>(shape.rows));
        test::write_bytes(p, declared);
        const lq::core::Rgb16Image want = shape.twin || scans ? twin->image : libtiff_pixels(p);
        EXPECT_EQ(opens_as(declared, want), "") << what << ", used rows only";
        // Without its end marker: libtiff reads a baseline one as it stands, which may or may not
        // run out; one of several scans it reads through to the missing marker.
        test::write_bytes(p, cut_last(declared, 2));
        bool ended = false;
        const lq::core::Rgb16Image libtiff_short = libtiff_pixels(p, &ended);
        auto r = read_photo(p.string());
        EXPECT_EQ(r ? difference(r->image, libtiff_short) : r.error(), ended || scans ? premature : "")
            << what << ", used rows only, no end marker";
        const std::vector<JpegStrip> declared_strips = pad_before_scan_markers(declared);
        EXPECT_EQ(opens_as(declared, want), "") << what << ", used rows only, with junk";
        const std::vector<std::string> wrong = cuts_not_refused(p, declared, strips - 1, declared_strips[strips - 1],
                                                                scans);
        EXPECT_TRUE(wrong.empty()) << what << ": " << wrong.size() << " cut last strips not refused, first "
                                   << wrong.front();
      }
}

// A last strip holding only its rows used, whose frame declares the strip's full height, without
// its end marker: libtiff reads it as it stands, and whether it runs out before the rows used
// depends on where the coded data of the last blocks ends, so pictures of many widths are tried.
// Each opens with libtiff's pixels where libtiff does not run out, and is refused where it does.
TEST(DamagedTiff, JpegLastStripHoldingOnlyItsRowsWithoutEndMarkerOpensWhereLibtiffReadsItWhole) {
  test::TempDir dir;
  const fs::path p = dir / "jpeg.tif";
  const std::string premature = "Cannot read this file: Premature end of JPEG file";
  int whole = 0, ended = 0;
  for (const Kind k : {Kind::Grey8, Kind::YCbCr, Kind::Colour422, Kind::Colour420, Kind::Colour440})
    for (std::uint32_t width = 40; width < 72; ++width) {
      write_picture(p, k, COMPRESSION_JPEG, 16, kHeight, width);
      Bytes file = test::read_bytes(p);
      StripTable counts = StripTable::counts(file);
      const std::uint32_t last = counts.size() - 1;
      declare_rows(file, last, 16);
      counts.set(last, counts.get(last) - 2);
      test::write_bytes(p, file);
      bool libtiff_ran_out = false;
      const lq::core::Rgb16Image libtiff = libtiff_pixels(p, &libtiff_ran_out);
      ++(libtiff_ran_out ? ended : whole);
      auto r = read_photo(p.string());
      EXPECT_EQ(r ? difference(r->image, libtiff) : r.error(), libtiff_ran_out ? premature : "")
          << name_of(k) << ", " << width << " pixels wide";
    }
  EXPECT_GT(whole, 0);
  EXPECT_GT(ended, 0);
}

// Strips stored once for several: a blank page's identical strips all at one place, or only the
// last strip at the first one's. The first strip's frame declares the strip's full height, which
// the last strip holds: each strip reads as libtiff reads it, none cut to another's rows.
TEST(DamagedTiff, JpegStripsSharingTheirBytesDecodeAsLibtiffDecodesThem) {
  test::TempDir dir;
  const fs::path p = dir / "jpeg.tif";
  constexpr std::uint32_t kRows = 16, kPageHeight = 100;
  for (const Kind k :
       {Kind::Grey8, Kind::MinIsWhite, Kind::YCbCr, Kind::Colour422, Kind::Colour420, Kind::Colour440, Kind::Planes8})
    for (const bool all : {true, false}) {
      const std::string what = fmt::format("{}, {}", name_of(k), all ? "every strip at one place" : "the last strip");
      write_picture(p, k, COMPRESSION_JPEG, kRows, kPageHeight);
      Bytes file = test::read_bytes(p);
      StripTable offsets = StripTable::offsets(file), counts = StripTable::counts(file);
      const std::uint32_t per_plane = (kPageHeight + kRows - 1) / kRows;
      for (std::uint32_t i = 1; i < offsets.size(); ++i)
        if (all || i % per_plane == per_plane - 1) {
          offsets.set(i, offsets.get(0));
          counts.set(i, counts.get(0));
        }
      test::write_bytes(p, file);
      auto r = read_photo(p.string());
      EXPECT_EQ(r ? difference(r->image, libtiff_pixels(p)) : r.error(), "") << what;
    }
}

// Earlier strips stored at the bytes of a plane's last strip that holds only its rows used, its
// frame declaring the strip's full height: every earlier strip there, only the first, or only
// the first with a byte more. Each of them needs the strip's full height, of which libtiff runs
// out in those bytes, so the file is refused; the last strip's read cut to its rows used is
// never applied to theirs (which would leave rows of them black or as the buffer held them).
TEST(DamagedTiff, JpegStripsAtTheBytesOfALastStripHoldingOnlyItsRowsAreRefused) {
  test::TempDir dir;
  const fs::path p = dir / "jpeg.tif";
  constexpr std::uint32_t kRows = 64, kPageHeight = 160;  // the last strip uses 32 of its 64 rows
  constexpr std::uint32_t per_plane = (kPageHeight + kRows - 1) / kRows;
  const std::string ended = "Cannot read this file: Corrupt JPEG data: premature end of data segment";
  struct Layout {
    const char* what;
    bool all;            // every earlier strip of the plane, else only its first
    std::uint32_t more;  // bytes added to their byte counts
  };
  const Layout layouts[] = {{"every strip", true, 0},
                            {"the first strip", false, 0},
                            {"the first strip, a byte longer", false, 1}};
  for (const Coding coding : {Coding::Baseline, Coding::Progressive, Coding::ScanPerComponent})
    for (const Kind k : {Kind::Grey8, Kind::YCbCr, Kind::Colour422, Kind::Colour420, Kind::Colour440, Kind::Planes8})
      for (const Layout& layout : layouts) {
        if (coding == Coding::ScanPerComponent && one_component_strips(k)) continue;
        write_jpeg_picture(p, k, coding, kRows, kPageHeight);
        Bytes file = test::read_bytes(p);
        StripTable offsets = StripTable::offsets(file), counts = StripTable::counts(file);
        for (std::uint32_t last = per_plane - 1; last < offsets.size(); last += per_plane) {
          declare_rows(file, last, kRows);
          for (std::uint32_t i = last + 1 - per_plane; i < last && (layout.all || i == last + 1 - per_plane); ++i) {
            offsets.set(i, offsets.get(last));
            counts.set(i, counts.get(last) + layout.more);
          }
        }
        test::write_bytes(p, file);
        auto r = read_photo(p.string());
        EXPECT_EQ(r ? std::string("opened") : r.error(), ended)
            << name_of(coding) << " " << name_of(k) << ", " << layout.what;
      }
}

// The same for old-style JPEG, whose strips libtiff joins into one stream with markers of its
// own: the extraneous bytes after the first strip draw libjpeg's first warning, and a later strip
// cut anywhere must be refused all the same. Only a cut into the last strip's end marker, which
// libtiff supplies itself, leaves the picture whole.
TEST(DamagedTiff, OldStyleJpegDataEndingEarlyAfterAnotherWarningIsRefused) {
  test::TempDir dir;
  const fs::path p = dir / "old-style.tif";
  test::write_bytes(p, old_style_jpeg_tiff());
  auto plain = read_photo(p.string());
  ASSERT_TRUE(plain) << plain.error();
  const Bytes file = old_style_jpeg_tiff(16);
  test::write_bytes(p, file);
  auto padded = read_photo(p.string());
  ASSERT_TRUE(padded) << padded.error();
  EXPECT_EQ(padded->image.pixels, plain->image.pixels);

  const std::string premature = "Cannot read this file: Corrupt JPEG data: premature end of data segment";
  Bytes cut = file;
  const std::uint32_t strips = StripTable::counts(cut).size();
  ASSERT_EQ(strips, 3u);
  std::vector<std::string> wrong;
  for (std::uint32_t s = 1; s < strips; ++s) {
    const std::uint32_t whole = StripTable::counts(cut).get(s);
    const std::uint32_t end_marker = s + 1 == strips ? whole - 2 : whole;
    for (std::uint32_t count = 1; count < whole; ++count) {
      StripTable::counts(cut).set(s, count);
      test::write_bytes(p, cut);
      auto r = read_photo(p.string());
      if (count < end_marker ? !r && r.error() == premature : r && r->image.pixels == plain->image.pixels) continue;
      wrong.push_back(fmt::format("strip {} cut to {} of {} bytes: {}", s, count, whole, r ? "opened" : r.error()));
    }
    StripTable::counts(cut).set(s, whole);
  }
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " cut strips not refused, first " << wrong.front();
}

// The one stream libtiff makes of an old-style JPEG TIFF may declare more rows than the picture
// has (here a row of blocks more, which it does not hold): libtiff decodes only the picture's
// rows, so the file opens as the plain one does, also where the padding's warning has the
// stream read again, and where the picture ends with a row of blocks, so that one row more than
// it has would be one the stream does not hold.
TEST(DamagedTiff, OldStyleJpegDeclaringMoreRowsThanThePictureHasOpens) {
  test::TempDir dir;
  const fs::path p = dir / "old-style.tif";
  for (const std::uint32_t height : {kHeight, 32u})
    for (const std::size_t pad : {0, 16}) {
      test::write_bytes(p, old_style_jpeg_tiff(pad, 0, height));
      auto plain = read_photo(p.string());
      ASSERT_TRUE(plain) << plain.error();
      test::write_bytes(p, old_style_jpeg_tiff(pad, 16, height));
      auto declared = read_photo(p.string());
      EXPECT_EQ(declared ? difference(declared->image, plain->image) : declared.error(), "")
          << height << " rows, " << pad << " bytes padded";
    }
}

// A JPEG strip or tile whose frame codes fewer rows than the picture needs of it: the first strip
// of each plane stored at the bytes of the plane's shorter last strip, a picture declared taller
// than its last strip holds (a writer that stopped short), or a tile whose frame declares only
// its first row of blocks. libtiff decodes only the rows the frame codes and leaves the others as
// the memory held them; they are zero samples, black, and every other pixel is libtiff's. The
// memory a reading allocates comes filled with 0xA5, as memory another photo left would be; the
// reader of separate planes and tiles and libtiff's RGBA reader reuse one buffer for every strip
// or tile, which then holds another one's rows or another plane's.
TEST(DamagedTiff, JpegRowsThatNoFrameCodesAreBlack) {
  test::TempDir dir;
  const fs::path p = dir / "jpeg.tif";
  constexpr std::uint32_t kRows = 16, kTaller = kHeight + 4;  // the last strip codes 4 rows
  struct Black {
    std::uint32_t x0, y0, x1, y1;
  };
  auto first_at_last = [](Bytes& f) {
    StripTable offsets = StripTable::offsets(f), counts = StripTable::counts(f);
    constexpr std::uint32_t per_plane = (kHeight + kRows - 1) / kRows;
    for (std::uint32_t first = 0; first < offsets.size(); first += per_plane) {
      offsets.set(first, offsets.get(first + per_plane - 1));
      counts.set(first, counts.get(first + per_plane - 1));
    }
  };
  auto taller = [](Bytes& f) { declare_height(f, kTaller); };
  auto one_block_row_in_tile_4 = [](Bytes& f) { declare_rows(f, 4, 8); };
  struct Damage {
    const char* what;
    std::function<void(Bytes&)> patch;
    Black black;
  };
  const Damage strip_damages[] = {{"first strip at the last one's bytes", first_at_last, {0, 4, kWidth, kRows}},
                                  {"declared taller", taller, {0, kHeight, kWidth, kTaller}}};
  auto check = [&](const std::string& what, const Damage& damage) {
    Bytes file = test::read_bytes(p);
    damage.patch(file);
    test::write_bytes(p, file);
    lq::core::Rgb16Image want = libtiff_pixels(p);
    for (std::uint32_t y = damage.black.y0; y < damage.black.y1; ++y)
      std::fill_n(want.pixels.begin() + (std::size_t{y} * want.width + damage.black.x0) * 3,
                  (damage.black.x1 - damage.black.x0) * 3, std::uint16_t{0});
    EXPECT_EQ(difference_whatever_memory(p, want), "") << what << ", " << damage.what;
  };
  for (const Coding coding : {Coding::Baseline, Coding::Progressive, Coding::ScanPerComponent})
    for (const Kind k :
         {Kind::Grey8, Kind::Rgb8, Kind::Planes8, Kind::YCbCr, Kind::Colour422, Kind::Colour420, Kind::Colour440})
      for (const Damage& damage : strip_damages) {
        if (coding == Coding::ScanPerComponent && one_component_strips(k)) continue;
        write_jpeg_picture(p, k, coding, kRows, kHeight);
        check(fmt::format("{} {}", name_of(coding), name_of(k)), damage);
      }
  write_picture(p, Kind::Tiles8, COMPRESSION_JPEG);
  check("tiles",
        {"a tile's frame one row of blocks high", one_block_row_in_tile_4, {kTile, kTile + 8, 2 * kTile, 2 * kTile}});
}

// The samples of strip or tile `i` of the picture of `k` in strips or tiles of write_picture,
// uncompressed (a strip of a plane's samples where planes are separate).
Bytes strile_samples(Kind k, std::uint32_t i) {
  Bytes out;
  if (k == Kind::Tiles8) {
    constexpr std::uint32_t across = (kWidth + kTile - 1) / kTile;
    const std::uint32_t tx = i % across * kTile, ty = i / across * kTile;
    for (std::uint32_t y = ty; y < ty + kTile; ++y)
      for (std::uint32_t x = tx; x < tx + kTile; ++x)
        out.push_back(y < kHeight && x < kWidth ? static_cast<std::uint8_t>(stored(k, x, y, 0)) : 0);
    return out;
  }
  constexpr std::uint32_t per_plane = kHeight / kRowsPerStrip;
  const std::uint16_t plane = k == Kind::Planes8 ? static_cast<std::uint16_t>(i / per_plane) : 0;
  const std::uint16_t per = k == Kind::Planes8 ? 1 : samples_of(k);
  for (std::uint32_t y = i % per_plane * kRowsPerStrip; y < (i % per_plane + 1) * kRowsPerStrip; ++y) {
    const Bytes row = picture_row(k, (kWidth * per * bits_of(k) + 7) / 8, kWidth, y, plane, per);
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

// The data of strip or tile `i` of the little-endian TIFF `file`.
Bytes piece_data(Bytes& file, std::size_t i) {
  const std::size_t at = StripTable::offsets(file).get(i), size = StripTable::counts(file).get(i);
  return Bytes(file.begin() + static_cast<std::ptrdiff_t>(at), file.begin() + static_cast<std::ptrdiff_t>(at + size));
}

// Strip or tile `i` of `file` given `data`, put at the end of the file.
void replace_piece(Bytes& file, std::size_t i, const Bytes& data) {
  file.resize(file.size() + file.size() % 2);
  StripTable::offsets(file).set(i, static_cast<std::uint32_t>(file.size()));
  StripTable::counts(file).set(i, static_cast<std::uint32_t>(data.size()));
  file.insert(file.end(), data.begin(), data.end());
}

// zlib's data of `bytes`, at `level` (0 stores them).
Bytes deflated(const Bytes& bytes, int level) {
  uLongf size = compressBound(static_cast<uLong>(bytes.size()));
  Bytes out(size);
  EXPECT_EQ(compress2(out.data(), &size, bytes.data(), static_cast<uLong>(bytes.size()), level), Z_OK);
  out.resize(size);
  return out;
}

Bytes inflated(const Bytes& data) {
  uLongf size = 1 << 20;
  Bytes out(size);
  EXPECT_EQ(uncompress(out.data(), &size, data.data(), static_cast<uLong>(data.size())), Z_OK);
  out.resize(size);
  return out;
}

lq::core::Rgb16Image decoded(const fs::path& p) {
  auto r = read_photo(p.string());
  EXPECT_TRUE(r) << p << ": " << r.error();
  return r ? r->image : lq::core::Rgb16Image{};
}

// A deflate strip or tile whose data holds more than it needs: libtiff's decoder of a whole
// strip or tile stops, without a word, before the first block whose output runs past its end (for
// stored data, the whole block; for compressed data, the match that runs past it) and leaves the memory it
// decodes into as it was. Every row the data holds is the picture's, as in the file whole: read as
// stored (8 and 16 bits, separate planes, tiles, with and without the predictors, floating-point
// samples) and through the RGBA reader (palette, min-is-white, CMYK), in both deflate codes. In
// separate planes the one plane's strip or tile holds more while the others are whole: CMYK whose
// cyan data holds more in the first strip or tile shows its cyan as the file whole does.
TEST(DamagedTiff, DeflateDataHoldingMoreThanAStripDecodesEveryRow) {
  test::TempDir dir;
  const fs::path whole = dir / "whole.tif", longer = dir / "longer.tif";
  struct Case {
    Kind kind;
    std::uint16_t predictor;
    std::uint32_t piece;  // the strip or tile holding more
    bool tiles = false, planes = false;
  };
  const Case cases[] = {{Kind::Grey8, PREDICTOR_NONE, 1},
                        {Kind::Grey8, PREDICTOR_HORIZONTAL, 3},
                        {Kind::Rgb16, PREDICTOR_HORIZONTAL, 2},
                        {Kind::Rgb16, PREDICTOR_NONE, 0},
                        {Kind::Planes8, PREDICTOR_HORIZONTAL, 5},
                        {Kind::Tiles8, PREDICTOR_NONE, 4},
                        {Kind::Tiles8, PREDICTOR_HORIZONTAL, 8},
                        {Kind::Palette, PREDICTOR_NONE, 1},
                        {Kind::MinIsWhite, PREDICTOR_HORIZONTAL, 2},
                        {Kind::Cmyk8, PREDICTOR_HORIZONTAL, 2},
                        {Kind::Cmyk8, PREDICTOR_NONE, 0, false, true},
                        {Kind::Cmyk8, PREDICTOR_HORIZONTAL, 0, true, true},
                        {Kind::Cmyk8, PREDICTOR_NONE, 9 + 4, true, true}};
  auto check = [&](const std::string& what, std::uint32_t piece) {
    const lq::core::Rgb16Image want = decoded(whole);
    for (const int level : {0, 9}) {
      Bytes file = test::read_bytes(whole);
      // Its last bytes again, twice: compressed, a match runs on past the end of the strip.
      Bytes samples = inflated(piece_data(file, piece));
      const Bytes tail(samples.end() - 100, samples.end());
      for (int twice = 0; twice < 2; ++twice) samples.insert(samples.end(), tail.begin(), tail.end());
      replace_piece(file, piece, deflated(samples, level));
      test::write_bytes(longer, file);
      EXPECT_EQ(difference_whatever_memory(longer, want), "") << what << ", level " << level;
    }
  };
  for (const std::uint16_t compression : {COMPRESSION_ADOBE_DEFLATE, COMPRESSION_DEFLATE})
    for (const Case& c : cases) {
      write_picture(whole, c.kind, compression, 8, kHeight, kWidth,
                    {.tiles = c.tiles, .predictor = c.predictor, .planes = c.planes});
      check(fmt::format("{}{}{}, compression {}, predictor {}", name_of(c.kind), c.tiles ? " tiles" : "",
                        c.planes ? " in planes" : "", compression, c.predictor),
            c.piece);
    }
  // Floating-point grey, 16 rows a strip, with each predictor.
  for (const std::uint16_t predictor : {PREDICTOR_NONE, PREDICTOR_HORIZONTAL, PREDICTOR_FLOATINGPOINT}) {
    TIFF* t = TIFFOpen(whole.c_str(), "w");
    ASSERT_TRUE(t);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 32);
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(t, TIFFTAG_PREDICTOR, predictor);
    for (std::uint32_t y = 0; y < kHeight; ++y) {
      std::vector<float> row(kWidth);
      for (std::uint32_t x = 0; x < kWidth; ++x) row[x] = static_cast<float>(stored(Kind::Grey8, x, y, 0)) / 255.0f;
      ASSERT_EQ(TIFFWriteScanline(t, row.data(), y, 0), 1);
    }
    TIFFClose(t);
    check(fmt::format("float, predictor {}", predictor), 1);
  }
}

// Strip or tile `i` of the picture of `k` in `whole`, which `cut` cuts and `compression` codes,
// replaced by the data of a picture of `k`, `width` by `height`, coded alike in one strip: a
// strip or tile whose data codes fewer columns or rows than it needs. Those are zero samples
// (black; white in min-is-white and CMYK) and every other pixel the picture's.
void check_piece_coding_less(const fs::path& dir, Kind k, std::uint16_t compression, const Cut& cut, std::uint32_t i,
                             std::uint32_t width, std::uint32_t height, const std::string& what) {
  const fs::path whole = dir / "whole.tif", piece = dir / "piece.tif", damaged = dir / "damaged.tif";
  write_picture(whole, k, compression, 8, kHeight, kWidth, cut);
  write_picture(piece, k, compression, 8, height, width, {.strip_rows = height});
  lq::core::Rgb16Image want = decoded(whole);
  const lq::core::Rgb16Image coded = decoded(piece);
  Bytes file = test::read_bytes(whole), piece_file = test::read_bytes(piece);
  replace_piece(file, i, piece_data(piece_file, 0));
  test::write_bytes(damaged, file);
  // Where the strip or tile lies, and how big it is.
  const std::uint32_t across = cut.tiles ? (kWidth + kTile - 1) / kTile : 1;
  const std::uint32_t x0 = cut.tiles ? i % across * kTile : 0, y0 = cut.tiles ? i / across * kTile : i * cut.strip_rows;
  const std::uint32_t x1 = cut.tiles ? std::min(x0 + kTile, kWidth) : kWidth;
  const std::uint32_t y1 = std::min(y0 + (cut.tiles ? kTile : cut.strip_rows), kHeight);
  const bool white = k == Kind::Fax1 || k == Kind::MinIsWhite || k == Kind::Cmyk8;
  for (std::uint32_t y = y0; y < y1; ++y)
    for (std::uint32_t x = x0; x < x1; ++x)
      for (std::uint32_t c = 0; c < 3; ++c) {
        const bool held = x - x0 < width && y - y0 < height;
        want.pixels[(std::size_t{y} * kWidth + x) * 3 + c] =
            held    ? coded.pixels[(std::size_t{y - y0} * width + x - x0) * 3 + c]
            : white ? 65535
                    : 0;
      }
  EXPECT_EQ(difference_whatever_memory(damaged, want), "") << what;
}

// libtiff's WebP decoder takes a picture narrower than its strip or tile without a word, decodes it
// in memory of its own that it reuses from one strip or tile to the next, and copies the columns
// beyond it too: the previous strip's or tile's. Read as stored (RGB) and through the RGBA reader
// (CMYK), in strips and in tiles.
TEST(DamagedTiff, WebpPictureNarrowerThanItsStripOrTileLeavesZeroSamples) {
  if (!TIFFIsCODECConfigured(COMPRESSION_WEBP)) GTEST_SKIP() << "libtiff without WebP";
  test::TempDir dir;
  for (const Kind k : {Kind::Rgb8, Kind::Cmyk8}) {
    check_piece_coding_less(dir.path(), k, COMPRESSION_WEBP, {}, 1, kWidth - 13, kRowsPerStrip,
                            fmt::format("{} strip", name_of(k)));
    check_piece_coding_less(dir.path(), k, COMPRESSION_WEBP, {.tiles = true}, 4, 9, kTile,
                            fmt::format("{} tile", name_of(k)));
  }
}

// The samples `sample` gives, as a picture of `k` in separate planes, uncompressed: what a file
// whose planes hold those samples decodes to.
lq::core::Rgb16Image picture_of_samples(
    const fs::path& p, Kind k,
    const std::function<std::uint32_t(std::uint32_t, std::uint32_t, std::uint16_t)>& sample) {
  TIFF* t = start_picture(p, k, COMPRESSION_NONE, 8, kHeight, kWidth, {.planes = true});
  EXPECT_TRUE(t);
  if (!t) return {};
  for (std::uint16_t s = 0; s < samples_of(k); ++s)
    for (std::uint32_t y = 0; y < kHeight; ++y) {
      Bytes row(kWidth);
      for (std::uint32_t x = 0; x < kWidth; ++x) row[x] = static_cast<std::uint8_t>(sample(x, y, s));
      EXPECT_EQ(TIFFWriteScanline(t, row.data(), y, s), 1);
    }
  TIFFClose(t);
  return decoded(p);
}

// libtiff's WebP codec takes no separate planes of its own: it decodes a strip or tile's picture
// as interleaved samples, in rows as wide as the piece's pixels with all their samples, and hands
// over their first bytes as the plane's piece, as its writer lays a plane out (the writer codes a
// plane's piece as the first bytes of such a picture). Such files read as the codec lays them out,
// RGB planes read as stored, CMYK planes through the RGBA reader, in strips and tiles: whole, and
// with one plane's piece a picture narrower than the piece, whose bytes past its width are zero
// samples in whatever place of the plane they fall, never the codec's memory or another piece's.
// Where a piece's rows do not divide by the samples per pixel, libtiff cannot read it that way,
// and the file is refused with libtiff's word on the layout.
TEST(DamagedTiff, WebpInSeparatePlanesReadsAsTheCodecLaysThemOut) {
  if (!TIFFIsCODECConfigured(COMPRESSION_WEBP)) GTEST_SKIP() << "libtiff without WebP";
  test::TempDir dir;
  const fs::path whole = dir / "whole.tif", piece = dir / "piece.tif", damaged = dir / "damaged.tif";
  struct Case {
    Kind kind, twin;  // the picture, and the same samples interleaved
    Cut cut;
    std::uint32_t index;  // the piece whose picture is narrower
  };
  const Case cases[] = {
      {Kind::Planes8, Kind::Rgb8, {.planes = true}, 1},                        // red, second strip
      {Kind::Planes8, Kind::Rgb8, {.planes = true}, 4},                        // green, first strip
      {Kind::Cmyk8, Kind::Cmyk8, {.strip_rows = 8, .planes = true}, 0},        // cyan, first strip
      {Kind::Cmyk8, Kind::Cmyk8, {.strip_rows = 8, .planes = true}, 5 + 2},    // magenta, third strip
      {Kind::Cmyk8, Kind::Cmyk8, {.tiles = true, .planes = true}, 4},          // cyan, middle tile
      {Kind::Cmyk8, Kind::Cmyk8, {.tiles = true, .planes = true}, 3 * 9 + 0},  // black, first tile
  };
  for (const Case& c : cases) {
    const std::string what = fmt::format("{} in planes, {} {}", name_of(c.kind), c.cut.tiles ? "tile" : "strip",
                                         c.index);
    const std::uint32_t spp = samples_of(c.kind);
    auto plain = [&](std::uint32_t x, std::uint32_t y, std::uint16_t s) { return stored(c.kind, x, y, s); };
    write_picture(whole, c.kind, COMPRESSION_WEBP, 8, kHeight, kWidth, c.cut);
    const lq::core::Rgb16Image want_whole = picture_of_samples(dir / "plain.tif", c.kind, plain);
    EXPECT_EQ(difference_whatever_memory(whole, want_whole), "") << what << ", whole";

    // Where the piece lies, and the codec's rows: as wide as the piece's pixels, all samples.
    const std::uint32_t across = c.cut.tiles ? (kWidth + kTile - 1) / kTile : 1;
    const std::uint32_t per_plane = c.cut.tiles ? across * ((kHeight + kTile - 1) / kTile)
                                                : (kHeight + c.cut.strip_rows - 1) / c.cut.strip_rows;
    const std::uint32_t plane = c.index / per_plane, at = c.index % per_plane;
    const std::uint32_t piece_width = c.cut.tiles ? kTile : kWidth;
    const std::uint32_t x0 = c.cut.tiles ? at % across * kTile : 0;
    const std::uint32_t y0 = c.cut.tiles ? at / across * kTile : at * c.cut.strip_rows;
    const std::uint32_t rows = c.cut.tiles ? kTile : std::min(c.cut.strip_rows, kHeight - y0);
    const std::uint32_t narrower = piece_width - 9;
    write_picture(piece, c.twin, COMPRESSION_WEBP, 8, rows, narrower, {.strip_rows = rows});
    Bytes file = test::read_bytes(whole), piece_file = test::read_bytes(piece);
    replace_piece(file, c.index, piece_data(piece_file, 0));
    test::write_bytes(damaged, file);
    auto laid_out = [&](std::uint32_t x, std::uint32_t y, std::uint16_t s) {
      if (s != plane || x < x0 || x >= x0 + piece_width || y < y0 || y >= y0 + rows) return stored(c.kind, x, y, s);
      const std::size_t j = std::size_t{y - y0} * piece_width + (x - x0), codec_row = std::size_t{piece_width} * spp;
      const std::size_t r = j / codec_row, b = j % codec_row;
      return b < std::size_t{narrower} * spp
                 ? stored(c.twin, static_cast<std::uint32_t>(b / spp), static_cast<std::uint32_t>(r),
                          static_cast<std::uint16_t>(b % spp))
                 : 0u;
    };
    EXPECT_EQ(difference_whatever_memory(damaged, picture_of_samples(dir / "laid-out.tif", c.kind, laid_out)), "")
        << what << ", a picture 9 columns narrower";
  }
  // 16 x 16 tiles of RGB planes: 256 samples a tile, no whole number of the codec's rows of 48.
  write_picture(whole, Kind::Planes8, COMPRESSION_WEBP, 8, kHeight, kWidth, {.tiles = true, .planes = true});
  auto r = read_photo(whole.string());
  EXPECT_EQ(r ? std::string("opened") : r.error(),
            "Cannot read this file: TWebPFixupTags: TIFF WEBP requires data to be stored contiguously in RGB e.g. "
            "RGBRGBRGB or RGBARGBARGBA");
}

// The fax decoders take data that codes fewer rows than a strip or tile (G4 succeeds once it
// decoded a row) and leave the other rows of libtiff's RGBA reader's buffer as the strip or tile
// before left them: a scanned page whose writer stopped short would show the text lines above
// again. G4 strips, and G3 and G4 tiles three across (each tile in its own place), min-is-white
// and min-is-black. (libtiff refuses such G3 strips.)
TEST(DamagedTiff, FaxDataCodingFewerRowsLeavesZeroSamples) {
  test::TempDir dir;
  for (const std::uint16_t compression : {COMPRESSION_CCITTFAX3, COMPRESSION_CCITTFAX4}) {
    if (!TIFFIsCODECConfigured(compression)) GTEST_SKIP() << "libtiff without CCITT fax";
    for (const Kind k : {Kind::Fax1, Kind::Bits1}) {
      const std::string what = fmt::format("{} G{}", name_of(k), compression == COMPRESSION_CCITTFAX3 ? 3 : 4);
      if (compression == COMPRESSION_CCITTFAX4)
        check_piece_coding_less(dir.path(), k, compression, {}, 1, kWidth, 4, what + " strip");
      check_piece_coding_less(dir.path(), k, compression, {.tiles = true}, 4, kTile, 7, what + " tile");
    }
  }
}

// Whole CMYK files, interleaved and in separate planes, in strips and tiles, in every lossless
// coding: the pixels of libtiff's own RGBA reader.
TEST(DamagedTiff, WholeCmykFilesDecodeAsLibtiffsRgbaReaderReadsThem) {
  test::TempDir dir;
  const fs::path p = dir / "cmyk.tif";
  struct Coding {
    std::uint16_t compression, predictor;
  };
  const Coding codings[] = {{COMPRESSION_NONE, PREDICTOR_NONE},
                            {COMPRESSION_LZW, PREDICTOR_HORIZONTAL},
                            {COMPRESSION_ADOBE_DEFLATE, PREDICTOR_NONE},
                            {COMPRESSION_ADOBE_DEFLATE, PREDICTOR_HORIZONTAL},
                            {COMPRESSION_PACKBITS, PREDICTOR_NONE},
                            {COMPRESSION_WEBP, PREDICTOR_NONE}};
  for (const Coding& coding : codings)
    for (const bool tiles : {false, true})
      for (const bool planes : {false, true}) {
        if (!TIFFIsCODECConfigured(coding.compression)) continue;
        const Cut cut{.tiles = tiles, .strip_rows = 8, .predictor = coding.predictor, .planes = planes};
        write_picture(p, Kind::Cmyk8, coding.compression, 8, kHeight, kWidth, cut);
        auto r = read_photo(p.string());
        EXPECT_EQ(r ? difference(r->image, libtiff_pixels(p)) : r.error(), "")
            << "compression " << coding.compression << ", predictor " << coding.predictor << (tiles ? ", tiles" : "")
            << (planes ? ", in planes" : "");
      }
}

// Also in tiles: uncompressed palette, min-is-white and small-depth tiles of 256 bytes or fewer,
// which libtiff's own RGBA reader refuses (it holds the first tile to a buffer rounded up to 1 KiB
// and takes that for its byte count), open as their strips do.
TEST(DamagedTiff, WholeFilesOfTheSameLayoutsDecodeExactly) {
  test::TempDir dir;
  for (const Kind k : kKinds)
    for (const bool tiles : {false, true})
      for (const std::uint16_t compression : {COMPRESSION_NONE, COMPRESSION_ADOBE_DEFLATE}) {
        if (tiles && k == Kind::Tiles8) continue;
        const std::string what = fmt::format("{}{}, compression {}", name_of(k), tiles ? " tiles" : "", compression);
        const fs::path p = dir / (std::string(name_of(k)) + ".tif");
        write_picture(p, k, compression, 8, kHeight, kWidth, {.tiles = tiles});
        auto r = read_photo(p.string());
        ASSERT_TRUE(r) << what << ": " << r.error();
        EXPECT_EQ(r->image.width, kWidth);
        EXPECT_EQ(r->image.pixels, expected_pixels(k)) << what;
      }
}

}  // namespace
}  // namespace lq::app

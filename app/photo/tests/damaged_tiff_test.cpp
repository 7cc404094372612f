// TIFF files whose strip or tile tables point at no pixels, or past the end of the file, are
// refused; the same files whole still decode exactly.
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "lq/app/photo.h"

namespace lq::app {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The layouts of the test pictures: the first three are read as stored, the others through
// libtiff's RGBA reader. All are in strips but Tiles8.
enum class Kind { Rgb16, Planes8, Tiles8, MinIsWhite, Palette, YCbCr, Bits1, Bits2, Bits4 };
constexpr Kind kKinds[] = {Kind::Rgb16, Kind::Planes8, Kind::Tiles8, Kind::MinIsWhite, Kind::Palette,
                           Kind::YCbCr, Kind::Bits1,   Kind::Bits2,  Kind::Bits4};

const char* name_of(Kind k) {
  static const char* names[] = {"rgb16", "planes8", "tiles8", "min-is-white", "palette",
                                "ycbcr", "1-bit",   "2-bit",  "4-bit"};
  return names[static_cast<int>(k)];
}

// Four strips per plane, or 3 x 3 tiles.
constexpr std::uint32_t kWidth = 40, kHeight = 36, kRowsPerStrip = 9, kTile = 16;

std::uint16_t bits_of(Kind k) {
  switch (k) {
    case Kind::Rgb16: return 16;
    case Kind::Bits1: return 1;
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

// A small picture of `k` written by libtiff.
void write_picture(const fs::path& p, Kind k, std::uint16_t compression = COMPRESSION_NONE) {
  TIFF* t = TIFFOpen(p.c_str(), "w");
  ASSERT_TRUE(t);
  const bool colour = k == Kind::Rgb16 || k == Kind::Planes8 || k == Kind::YCbCr;
  const std::uint16_t spp = colour ? 3 : 1;
  const std::uint16_t photometric = k == Kind::Rgb16 || k == Kind::Planes8 ? PHOTOMETRIC_RGB
                                    : k == Kind::YCbCr                     ? PHOTOMETRIC_YCBCR
                                    : k == Kind::MinIsWhite                ? PHOTOMETRIC_MINISWHITE
                                    : k == Kind::Palette                   ? PHOTOMETRIC_PALETTE
                                                                           : PHOTOMETRIC_MINISBLACK;
  const bool planes = k == Kind::Planes8, tiled = k == Kind::Tiles8;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kWidth);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, kHeight);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits_of(k));
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, planes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
  if (tiled) {
    TIFFSetField(t, TIFFTAG_TILEWIDTH, kTile);
    TIFFSetField(t, TIFFTAG_TILELENGTH, kTile);
  } else {
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, kRowsPerStrip);
  }
  TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
  if (k == Kind::YCbCr) TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, 1, 1);
  if (k == Kind::Palette) {
    std::vector<std::uint16_t> map[3];
    for (std::uint32_t c = 0; c < 3; ++c)
      for (std::uint32_t i = 0; i < 256; ++i) map[c].push_back(palette_entry(i, c));
    TIFFSetField(t, TIFFTAG_COLORMAP, map[0].data(), map[1].data(), map[2].data());
  }
  const std::uint16_t nplanes = planes ? spp : 1, per = planes ? 1 : spp;
  const std::uint16_t bits = bits_of(k);
  if (tiled) {
    for (std::uint32_t ty = 0; ty < kHeight; ty += kTile)
      for (std::uint32_t tx = 0; tx < kWidth; tx += kTile) {
        Bytes tile(kTile * kTile, 0);
        for (std::uint32_t y = ty; y < std::min(ty + kTile, kHeight); ++y)
          for (std::uint32_t x = tx; x < std::min(tx + kTile, kWidth); ++x)
            tile[(y - ty) * kTile + x - tx] = static_cast<std::uint8_t>(stored(k, x, y, 0));
        ASSERT_GE(TIFFWriteTile(t, tile.data(), tx, ty, 0, 0), 0);
      }
    TIFFClose(t);
    return;
  }
  for (std::uint16_t plane = 0; plane < nplanes; ++plane)
    for (std::uint32_t y = 0; y < kHeight; ++y) {
      Bytes row(static_cast<std::size_t>(TIFFScanlineSize(t)), 0);
      for (std::uint32_t x = 0; x < kWidth; ++x)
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
      ASSERT_EQ(TIFFWriteScanline(t, row.data(), y, plane), 1);
    }
  TIFFClose(t);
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

TEST(DamagedTiff, WholeFilesOfTheSameLayoutsDecodeExactly) {
  test::TempDir dir;
  for (const Kind k : kKinds)
    for (const std::uint16_t compression : {COMPRESSION_NONE, COMPRESSION_ADOBE_DEFLATE}) {
      const fs::path p = dir / (std::string(name_of(k)) + ".tif");
      write_picture(p, k, compression);
      auto r = read_photo(p.string());
      ASSERT_TRUE(r) << name_of(k) << ": " << r.error();
      EXPECT_EQ(r->image.width, kWidth);
      EXPECT_EQ(r->image.pixels, expected_pixels(k)) << name_of(k) << ", compression " << compression;
    }
}

}  // namespace
}  // namespace lq::app

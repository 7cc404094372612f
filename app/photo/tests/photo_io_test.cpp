// Reading and writing photo files: formats, orientation, sample depths, colour, EXIF, round
// trips and refusals.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <zlib.h>

#include <map>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <algorithm>
#include <atomic>
#include <bit>
#include <filesystem>
#include <limits>
#include <thread>

#include "fixtures.h"
#include "lq/app/photo.h"
#include "lq/core/numeric.h"
#include "lq/core/par.h"
#include "lq/core/testing/simd_levels.h"

namespace lq::app {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using test::TempDir;

// A test picture in which red rises from left to right and green from top to bottom, so a
// mirrored, turned or shifted result differs. Blue is a scrambled pattern that uses the low bits
// too, or with noisy false a diagonal ramp that survives JPEG compression.
std::vector<std::uint16_t> gradient(std::uint32_t w, std::uint32_t h, bool noisy = true) {
  std::vector<std::uint16_t> px(std::size_t{w} * h * 3);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint16_t* p = &px[(std::size_t{y} * w + x) * 3];
      // The last column reaches 65535: with w = 40, column 1 gives 65535 / 39 = 1680 and column 39
      // gives 65535. max keeps a picture one pixel wide or high from dividing by zero.
      p[0] = static_cast<std::uint16_t>(x * 65535 / std::max(1u, w - 1));
      p[1] = static_cast<std::uint16_t>(y * 65535 / std::max(1u, h - 1));
      p[2] = noisy ? static_cast<std::uint16_t>((x * 7919 + y * 104729) & 0xFFFF)
                   : static_cast<std::uint16_t>((x + y) * 65535 / std::max(1u, w + h - 2));
    }
  return px;
}

ExifBlock sample_exif() {
  // Values are raw little-endian bytes: a rational is two 32-bit numbers, so 72 and 1 make 72/1,
  // and 1 and 200 make 1/200. Entry 274 holds orientation 6 on purpose; the writer must turn it
  // into 1.
  ExifBlock b;
  b.ifd0 = {ExifEntry{271, 2, 6, {'C', 'a', 'n', 'o', 'n', 0}}, ExifEntry{282, 5, 1, {72, 0, 0, 0, 1, 0, 0, 0}},
            ExifEntry{274, 3, 1, {6, 0}}};
  b.exif = {ExifEntry{33434, 5, 1, {1, 0, 0, 0, 200, 0, 0, 0}}};
  return b;
}

// Where the writer's output should land: the rebuilt block it was given.
ExifBlock expected_exif(const ExifBlock& b, std::uint32_t w, std::uint32_t h) {
  // The writer does not store a block as given: size, software and orientation are its own. Tests
  // therefore compare with the rebuilt block and not with their input.
  return rebuild_exif(b, w, h, "Lumaquill");
}

// The JPEG segments before the first scan: marker and payload.
std::vector<std::pair<int, Bytes>> jpeg_segments(const Bytes& f) {
  std::vector<std::pair<int, Bytes>> out;
  // Starts behind the two-byte start marker. A segment's big-endian length counts its own two
  // bytes but not the marker: a length of 16 means 14 bytes of payload from i + 4, and the next
  // marker is at i + 18. Expects a well-formed file, since lengths are used as read.
  std::size_t i = 2;
  while (i + 4 <= f.size() && f[i] == 0xFF && f[i + 1] != 0xDA) {
    const std::size_t len = std::size_t{f[i + 2]} << 8 | f[i + 3];
    out.push_back({f[i + 1], Bytes(f.begin() + static_cast<long>(i + 4), f.begin() + static_cast<long>(i + 2 + len))});
    i += 2 + len;
  }
  return out;
}

// The chunk types of a PNG file in order.
std::vector<std::string> png_chunks(const Bytes& f) {
  std::vector<std::string> out;
  // Starts behind the 8-byte signature. Each chunk is length, type, data and checksum, so the step
  // is the data plus 12: IHDR with 13 bytes takes 25 and the next chunk begins at 33.
  for (std::size_t i = 8; i + 8 <= f.size();) {
    const std::size_t n = std::size_t{f[i]} << 24 | std::size_t{f[i + 1]} << 16 | std::size_t{f[i + 2]} << 8 | f[i + 3];
    out.emplace_back(f.begin() + static_cast<long>(i + 4), f.begin() + static_cast<long>(i + 8));
    i += 12 + n;
  }
  return out;
}

// Sets the profile bytes without any transform, so write_photo stores the samples as given and
// merely labels them. That is how the tests make files whose pixels are in the profile's own
// encoding.
PhotoMeta meta_with(std::optional<Bytes> icc, std::optional<ExifBlock> exif) {
  PhotoMeta m;
  m.colour.icc = std::move(icc);
  m.exif = std::move(exif);
  return m;
}

// The result is in 8-bit levels: 257 is 65535 / 255, so a difference of 514 in each sample gives
// 2.0. The two spans must be of equal length and not empty.
double mean_abs_diff(std::span<const std::uint16_t> a, std::span<const std::uint16_t> b) {
  double s = 0;
  for (std::size_t i = 0; i < a.size(); ++i) s += std::abs(int(a[i]) - int(b[i]));
  return s / static_cast<double>(a.size()) / 257.0;
}

// Returns void because the ASSERT macros need it. A failed assertion leaves just this helper; the
// test goes on and then fails where it reads the file.
void write_png_simple(const fs::path& p, std::uint32_t w, std::uint32_t h, std::uint32_t format, const void* data,
                      const void* colormap = nullptr, int colormap_entries = 0) {
  png_image img;
  // libpng's simplified interface expects the structure zeroed, its opaque pointer included,
  // before the version and the size are filled in.
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  img.width = w;
  img.height = h;
  img.format = format;
  img.colormap_entries = static_cast<png_uint_32>(colormap_entries);
  // The zeros ask for no conversion to 8 bits and for rows without padding between them.
  ASSERT_TRUE(png_image_write_to_file(&img, p.c_str(), 0, data, 0, colormap)) << img.message;
}

// ---- decoding ------------------------------------------------------------------------------

TEST(ReadPhoto, AllEightOrientationsComeOutUpright) {
  LQ_REQUIRE_FIXTURE(f1, std::string(test::kGoexif) + "/exif/samples/f1-exif.jpg");
  auto ref = read_photo(f1.string());
  ASSERT_TRUE(ref) << ref.error();
  // The other seven files are compared with the upright first one. The size check shows whether
  // the sides were swapped back, the pixel check whether the turn or mirroring was the right one;
  // 4 levels leave room for the loss of JPEG.
  for (int k = 2; k <= 8; ++k) {
    const auto p = test::fixture(std::string(test::kGoexif) + "/exif/samples/f" + std::to_string(k) + "-exif.jpg");
    auto photo = read_photo(p.string());
    ASSERT_TRUE(photo) << k << ": " << photo.error();
    ASSERT_EQ(photo->image.width, ref->image.width) << k;
    ASSERT_EQ(photo->image.height, ref->image.height) << k;
    EXPECT_LT(mean_abs_diff(photo->image.pixels, ref->image.pixels), 4.0) << "orientation " << k;
    ASSERT_TRUE(photo->meta.exif);
    EXPECT_EQ(exif_orientation(*photo->meta.exif), k);  // kept as read; the writer resets it
  }
}

TEST(ReadPhoto, RealCameraPhotosAndTheirProfiles) {
  LQ_REQUIRE_FIXTURE(board, std::string(test::kOpencvData) + "/board.jpg");
  auto s = read_photo(board.string());
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->bits, 8);
  EXPECT_EQ(s->meta.colour.profile_name, "sRGB IEC61966-2.1");
  EXPECT_FALSE(s->meta.colour.note);
  // An sRGB profile needs no conversion on opening, on screen or on saving, even though its own
  // name is kept.
  EXPECT_FALSE(s->meta.colour.display_transform || s->meta.colour.save_transform);
  EXPECT_TRUE(s->meta.exif);

  LQ_REQUIRE_FIXTURE(p3, std::string(test::kOpencvHtml) + "/singlemarkersoriginal.jpg");
  auto d = read_photo(p3.string());
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->meta.colour.profile_name, "Display P3");
  EXPECT_FALSE(d->meta.colour.note);
  // The wide-gamut photo is converted for the screen alone: its samples stay as stored, so there
  // is nothing to undo on saving.
  EXPECT_TRUE(d->meta.colour.display_transform);
  EXPECT_FALSE(d->meta.colour.save_transform);

  LQ_REQUIRE_FIXTURE(grey, std::string(test::kOpencvData) + "/ellipses.jpg");
  auto g = read_photo(grey.string());
  ASSERT_TRUE(g) << g.error();
  EXPECT_EQ(g->meta.colour.note, "“Dot Gain 20%” is not an RGB profile; the photo is treated as sRGB.");
  // Equal channels alone would also hold for a blank picture, so at least one pixel must differ
  // from the first.
  bool varied = false;
  for (std::size_t i = 0; i < g->image.pixels.size(); i += 3) {
    ASSERT_EQ(g->image.pixels[i], g->image.pixels[i + 1]);
    ASSERT_EQ(g->image.pixels[i], g->image.pixels[i + 2]);
    // The profile is refused but the grey values are used: each is repeated in red, green and
    // blue.
    varied |= g->image.pixels[i] != g->image.pixels[0];
  }
  EXPECT_TRUE(varied);

  LQ_REQUIRE_FIXTURE(tif, std::string(test::kGoexif) + "/tiff/sample1.tif");
  auto t = read_photo(tif.string());
  ASSERT_TRUE(t) << t.error();
  EXPECT_TRUE(t->meta.exif);
}

TEST(ReadPhoto, SwappedRedAndGreenProfileIsHonoured) {
  LQ_REQUIRE_FIXTURE(icc, std::string(test::kIcc) + "/colord/SwappedRedAndGreen.icc");
  TempDir dir;
  std::vector<std::uint16_t> red(16 * 16 * 3, 0);
  for (std::size_t i = 0; i < red.size(); i += 3) red[i] = 65535;
  // The file says pure red, and its profile says that red means green. Opening must leave the
  // samples alone and the display transform must do the exchange.
  ASSERT_TRUE(write_photo((dir / "red.jpg").string(), 16, 16, red, 8, meta_with(test::read_bytes(icc), std::nullopt)));
  auto photo = read_photo((dir / "red.jpg").string());
  ASSERT_TRUE(photo) << photo.error();
  EXPECT_FALSE(photo->meta.colour.note);
  ASSERT_TRUE(photo->meta.colour.display_transform);
  // The stored red is the profile's first primary, which is green: on screen it is green.
  std::vector<std::uint8_t> shown;
  // The display transform works on RGBA bytes, so the 16-bit samples are brought down to 8 bits
  // and given an opaque alpha first.
  for (std::size_t i = 0; i < photo->image.pixels.size(); i += 3)
    shown.insert(shown.end(), {samples_to_8bit({&photo->image.pixels[i], 3})[0],
                               samples_to_8bit({&photo->image.pixels[i + 1], 1})[0],
                               samples_to_8bit({&photo->image.pixels[i + 2], 1})[0], 255});
  convert_rgba8_chunks_parallel(shown, *photo->meta.colour.display_transform);
  // Bounds instead of exact values: JPEG loss and the small difference between the profile's
  // primaries and sRGB both move the result a little.
  EXPECT_LT(shown[0], 40);
  EXPECT_GT(shown[1], 215);
  EXPECT_LT(shown[2], 40);
}

// A one-row RGB TIFF of 32-bit float samples.
void write_float_tiff(const fs::path& p, std::vector<float> row, std::uint16_t orientation = ORIENTATION_TOPLEFT) {
  // Each three floats of row make one pixel, so six of them give a picture 2 wide and 1 high. The
  // samples go in as they are, NaN and infinities included.
  TIFF* t = TIFFOpen(p.c_str(), "w");
  ASSERT_TRUE(t);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(row.size() / 3));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 32);
  TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_ORIENTATION, orientation);
  // libtiff takes a buffer it may write to, which is why row is a copy; 1 means the line was
  // written.
  ASSERT_EQ(TIFFWriteScanline(t, row.data(), 0, 0), 1);
  TIFFClose(t);
}

TEST(ReadPhoto, SampleDepthsAndLayouts) {
  TempDir dir;
  // 16-bit PNG (our writer) reports 16 and keeps every value.
  auto px = gradient(40, 30);
  ASSERT_TRUE(write_photo((dir / "a.png").string(), 40, 30, px, 16, {}));
  auto p16 = read_photo((dir / "a.png").string());
  ASSERT_TRUE(p16) << p16.error();
  EXPECT_EQ(p16->bits, 16);
  // Exact equality, which the scrambled low bits of the gradient make a real test: a detour
  // through 8 bits would lose them.
  EXPECT_EQ(p16->image.pixels, px);

  // An indexed-colour PNG reports 8.
  const std::uint8_t map[6] = {10, 20, 30, 200, 100, 50};
  const std::uint8_t idx[4] = {0, 1, 1, 0};
  write_png_simple(dir / "pal.png", 2, 2, PNG_FORMAT_RGB_COLORMAP, idx, map, 2);
  auto pal = read_photo((dir / "pal.png").string());
  ASSERT_TRUE(pal) << pal.error();
  EXPECT_EQ(pal->bits, 8);
  // Index 1 at the second pixel picks the map entry 200, 100, 50. An 8-bit value v becomes v *
  // 257, so that 255 ends at 65535; 200 gives 51400.
  EXPECT_EQ(pal->image.pixels[3], 200 * 257);

  // Transparent pixels keep the colour under them.
  const std::uint8_t rgba[8] = {200, 100, 50, 0, 1, 2, 3, 128};
  write_png_simple(dir / "alpha.png", 2, 1, PNG_FORMAT_RGBA, rgba);
  auto al = read_photo((dir / "alpha.png").string());
  ASSERT_TRUE(al) << al.error();
  // The first pixel has alpha 0 and still yields 200, 100, 50; the second has alpha 128 and its
  // colour is not scaled by it: 2 becomes 514, not half of that.
  EXPECT_EQ(al->image.pixels, (std::vector<std::uint16_t>{200 * 257, 100 * 257, 50 * 257, 257, 514, 771}));

  // A floating-point TIFF reports 32; values are clamped to 0..1.
  write_float_tiff(dir / "f.tif", {0.5f, -1.0f, 2.0f, 0.0f, 1.0f, NAN}, ORIENTATION_TOPRIGHT);
  auto f = read_photo((dir / "f.tif").string());
  ASSERT_TRUE(f) << f.error();
  EXPECT_EQ(f->bits, 32);
  // Orientation 2 mirrors the two pixels.
  EXPECT_EQ(f->image.pixels, (std::vector<std::uint16_t>{0, 65535, 0, 32768, 0, 65535}));
}

// Float samples beyond 0..1 end at its edges: +inf (a blown highlight of an HDR merge) is white
// like 1e30, NaN and -inf are black, when a float TIFF is opened (as a photo or as a logo) and
// when linear light is encoded for a 16-bit file, value by value or in blocks of pixels.
const std::vector<float> kBeyondRange = {INFINITY, -INFINITY, NAN, 1e30f, -1e30f, 0.25f};
// Matches kBeyondRange entry by entry, so both lists must change together. The one value inside
// the range goes through the sRGB curve: 0.25 becomes 0.5371, times 65535 is 35199.
const std::vector<std::uint16_t> kBeyondRangeEncoded = {65535, 0, 0, 65535, 0, 35199};

TEST(ReadPhoto, FloatSamplesBeyondTheRangeEndAtItsEdges) {
  TempDir dir;
  write_float_tiff(dir / "hdr.tif", kBeyondRange);
  auto photo = read_photo((dir / "hdr.tif").string());
  ASSERT_TRUE(photo) << photo.error();
  // Opening scales floats without applying the curve, so 0.25 gives 16383.75, rounded to 16384,
  // and not the 35199 of the encoder.
  EXPECT_EQ(photo->image.pixels, (std::vector<std::uint16_t>{65535, 0, 0, 65535, 0, 16384}));
  auto mark = read_rgba8_file((dir / "hdr.tif").string());  // the same file as a watermark logo
  ASSERT_TRUE(mark) << mark.error();
  // The logo reader gives bytes with an opaque alpha after each three samples: 16384 comes down to
  // (16384 + 128) / 257 = 64.
  EXPECT_EQ(mark->pixels, (std::vector<std::uint8_t>{255, 0, 0, 255, 255, 0, 64, 255}));

  for (std::size_t i = 0; i < kBeyondRange.size(); ++i)
    EXPECT_EQ(encode_srgb16(kBeyondRange[i]), kBeyondRangeEncoded[i]) << kBeyondRange[i];
}

// A 16-bit TIFF written by libtiff: `planes` separate planes or interleaved samples, in strips
// or in 16 x 16 tiles; `samples` holds the interleaved values.
void write_tiff16(const fs::path& p, std::uint32_t w, std::uint32_t h, std::uint16_t spp, std::uint16_t format,
                  bool planes, bool tiled, const std::vector<std::uint16_t>& samples) {
  TIFF* t = TIFFOpen(p.c_str(), "w");
  ASSERT_TRUE(t);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
  TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, format);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, planes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
  // A TIFF is laid out either in tiles or in strips, so just one set of size fields is written.
  // Strips of 3 rows make the reader join several of them even for a small picture.
  if (tiled) {
    TIFFSetField(t, TIFFTAG_TILEWIDTH, 16);
    TIFFSetField(t, TIFFTAG_TILELENGTH, 16);
  } else {
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 3);
  }
  // With separate planes there are spp passes of one sample per pixel, otherwise a single pass of
  // spp samples per pixel.
  const std::uint16_t nplanes = planes ? spp : 1, per = planes ? 1 : spp;
  // (x, y) of plane `plane`, as the file stores it, or 0 outside the picture.
  auto at = [&](std::uint32_t x, std::uint32_t y, std::uint16_t plane, std::uint16_t k) -> std::uint16_t {
    if (x >= w || y >= h) return 0;
    // Of plane and k one is always 0: separate planes choose the channel by plane, interleaved
    // samples by k. The sum therefore serves both layouts.
    return samples[(std::size_t{y} * w + x) * spp + plane + k];
  };
  for (std::uint16_t plane = 0; plane < nplanes; ++plane) {
    if (tiled) {
      for (std::uint32_t ty = 0; ty < h; ty += 16)
        for (std::uint32_t tx = 0; tx < w; tx += 16) {
          // A tile is written at full size even where the picture ends inside it. At a width of 20
          // the second tile has 4 real columns, and at() fills the other 12 with 0.
          std::vector<std::uint16_t> tile(16 * 16 * per);
          for (std::uint32_t y = 0; y < 16; ++y)
            for (std::uint32_t x = 0; x < 16; ++x)
              for (std::uint16_t k = 0; k < per; ++k) tile[(y * 16 + x) * per + k] = at(tx + x, ty + y, plane, k);
          // TIFFWriteTile returns the byte count or -1, while TIFFWriteScanline below returns 1 on
          // success, hence the two different checks.
          ASSERT_GE(TIFFWriteTile(t, tile.data(), tx, ty, 0, plane), 0);
        }
    } else {
      for (std::uint32_t y = 0; y < h; ++y) {
        std::vector<std::uint16_t> row(std::size_t{w} * per);
        for (std::uint32_t x = 0; x < w; ++x)
          for (std::uint16_t k = 0; k < per; ++k) row[x * per + k] = at(x, y, plane, k);
        ASSERT_EQ(TIFFWriteScanline(t, row.data(), y, plane), 1);
      }
    }
  }
  TIFFClose(t);
}

TEST(ReadPhoto, TiffPlanesAndSignedSamplesKeepTheirDepth) {
  TempDir dir;
  // Neither side is a multiple of 16, so the tiles at the right and bottom edges are partly
  // padding, which must not turn up in the photo.
  const std::uint32_t w = 20, h = 18;
  // Separate planes, in strips and in tiles, RGB and RGBA: every 16-bit value as stored.
  for (const std::uint16_t spp : {3, 4}) {
    std::vector<std::uint16_t> samples(std::size_t{w} * h * spp);
    // Multiplying by a large odd number spreads the values over the 16-bit range, so planes or
    // tiles put in the wrong place would not compare equal.
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint16_t>((i * 2654435761u) >> 7);
    // The expected picture: the first three samples of each pixel. With four samples the last one
    // is left out.
    std::vector<std::uint16_t> rgb;
    for (std::size_t i = 0; i < samples.size(); i += spp)
      rgb.insert(rgb.end(), samples.begin() + i, samples.begin() + i + 3);
    for (const bool tiled : {false, true}) {
      const fs::path p = dir / ("planes" + std::to_string(spp) + (tiled ? "t.tif" : "s.tif"));
      write_tiff16(p, w, h, spp, SAMPLEFORMAT_UINT, true, tiled, samples);
      auto photo = read_photo(p.string());
      ASSERT_TRUE(photo) << photo.error();
      EXPECT_EQ(photo->bits, 16) << p;
      EXPECT_EQ(photo->image.pixels, rgb) << p;
    }
  }
  // Signed 16-bit grey, interleaved and in planes: black at 0, negatives black, full scale at
  // 32767.
  const std::vector<std::int16_t> values = {-32768, -5, 0, 1, 100, 16384, 32766, 32767};
  std::vector<std::uint16_t> grey(std::size_t{w} * h);
  // The cast keeps the bit pattern, so -5 is stored as 65531; the sample format field alone tells
  // the reader that it is negative.
  for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<std::uint16_t>(values[i % values.size()]);
  for (const bool planes : {false, true}) {
    const fs::path p = dir / (planes ? "signed-planes.tif" : "signed.tif");
    write_tiff16(p, w, h, 1, SAMPLEFORMAT_INT, planes, false, grey);
    auto photo = read_photo(p.string());
    ASSERT_TRUE(photo) << photo.error();
    EXPECT_EQ(photo->bits, 16);
    // Positive values are scaled by 65535 / 32767: 1 gives 2, 100 gives 200, and 16384 gives just
    // over 32768.5, which rounds to 32769. A plain doubling would give 32768 there and end at
    // 65534 instead of 65535.
    const std::uint16_t want[] = {0, 0, 0, 2, 200, 32769, 65533, 65535};
    // The eight values sit in the first eight pixels of the first row, so pixel i has value i; red
    // is looked at here and green once below.
    for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(photo->image.pixels[i * 3], want[i]) << values[i];
    EXPECT_EQ(photo->image.pixels[1], photo->image.pixels[0]);
  }
}

// The decoders' buffers start unset and may be blocks an earlier picture used: every sample of the
// source still comes from the file, whatever that memory held before.
TEST(ReadPhoto, SamplesDoNotDependOnWhatTheirMemoryHeldBefore) {
  TempDir dir;
  // Large enough for the decoders' buffers to be blocks the buffer pool keeps and hands out again.
  const std::uint32_t w = 1600, h = 1000;
  const std::vector<std::uint16_t> px = gradient(w, h);
  const std::pair<const char*, std::uint8_t> written[] = {{"a.jpg", 8}, {"a8.png", 8}, {"a16.png", 16}, {"a.tif", 16}};
  for (const auto& [name, bits] : written) ASSERT_TRUE(write_photo((dir / name).string(), w, h, px, bits, {})) << name;
  // The other files come from write_photo; this one covers the path that puts three separately
  // decoded planes together.
  write_tiff16(dir / "planes.tif", w, h, 3, SAMPLEFORMAT_UINT, true, true, px);  // separate planes, in tiles
  for (const char* name : {"a.jpg", "a8.png", "a16.png", "a.tif", "planes.tif"}) {
    // Empties the pool, so the first read does not get blocks left by the writing above or by the
    // previous round.
    lq::release_large_blocks();
    const auto fresh = read_photo((dir / name).string());
    ASSERT_TRUE(fresh) << name << ": " << fresh.error();
    lq::release_large_blocks();
    {
      // Blocks of the sizes the decoders ask for, full of a pattern, go back to the pool.
      const lq::Samples16 wide(std::size_t{w} * h * 3, 0xA5A5);
      const lq::Bytes narrow(std::size_t{w} * h * 3, 0x5A);
    }
    const auto reused = read_photo((dir / name).string());
    ASSERT_TRUE(reused) << name << ": " << reused.error();
    // Compared inside EXPECT_TRUE, because EXPECT_EQ would try to print 4.8 million samples on a
    // failure.
    EXPECT_TRUE(reused->image.pixels == fresh->image.pixels) << name;
  }
  // Leaves the pool empty, so the large blocks do not stay with the tests that run after this one.
  lq::release_large_blocks();
}

// An RGB PNG with an iCCP chunk holding `profile` (compressed), inserted after IHDR.
void write_png_with_profile(const fs::path& p, const Bytes& profile) {
  const std::uint8_t rgb[6] = {10, 20, 30, 40, 50, 60};
  // The PNG is first written without a profile and then cut open, since libpng as the writer
  // refuses profiles it finds wrong, and such profiles are what the tests need in the file.
  write_png_simple(p, 2, 1, PNG_FORMAT_RGB, rgb);
  Bytes file = test::read_bytes(p);
  // compress needs room for the worst case and sets packed_len to the length it really used; the
  // resize below drops the rest.
  uLongf packed_len = compressBound(static_cast<uLong>(profile.size()));
  Bytes packed(packed_len);
  ASSERT_EQ(compress(packed.data(), &packed_len, profile.data(), static_cast<uLong>(profile.size())), Z_OK);
  packed.resize(packed_len);
  // The chunk's type, then the profile name "x" with its closing zero, then compression method 0.
  // The compressed profile follows directly.
  Bytes chunk = {'i', 'C', 'C', 'P', 'x', 0, 0};
  chunk.insert(chunk.end(), packed.begin(), packed.end());
  const auto be32 = [](std::uint32_t v) {
    return Bytes{std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
  };
  // A PNG chunk's length leaves out the type, so its 4 bytes are taken off; the checksum below
  // covers type and data but not the length.
  Bytes whole = be32(static_cast<std::uint32_t>(chunk.size() - 4));
  whole.insert(whole.end(), chunk.begin(), chunk.end());
  const Bytes crc = be32(static_cast<std::uint32_t>(crc32(0, chunk.data(), static_cast<uInt>(chunk.size()))));
  whole.insert(whole.end(), crc.begin(), crc.end());
  file.insert(file.begin() + 33, whole.begin(), whole.end());  // signature (8) + IHDR (25)
  test::write_bytes(p, file);
}

TEST(ReadPhoto, PngProfilesThatCannotBeUsedGetTheNoteAJpegGets) {
  TempDir dir;
  // The random-looking case needs no installed file, so the test has something to check even where
  // the fixtures are missing.
  std::vector<std::pair<std::string, Bytes>> profiles = {{"garbage", Bytes(200, 0x5A)}};
  if (const fs::path gray = test::fixture(std::string(test::kIcc) + "/Gray.icc"); !gray.empty())
    profiles.emplace_back("grey", test::read_bytes(gray));
  for (const auto& [what, profile] : profiles) {
    // The JPEG sets the standard: its note is required to exist and then taken as the expected
    // text for the PNG, so the wording is not repeated here.
    ASSERT_TRUE(
        write_photo((dir / (what + ".jpg")).string(), 2, 1, gradient(2, 1), 8, meta_with(profile, std::nullopt)));
    auto jpeg = read_photo((dir / (what + ".jpg")).string());
    ASSERT_TRUE(jpeg) << jpeg.error();
    ASSERT_TRUE(jpeg->meta.colour.note) << what;
    write_png_with_profile(dir / (what + ".png"), profile);
    auto png = read_photo((dir / (what + ".png")).string());
    ASSERT_TRUE(png) << png.error();
    EXPECT_EQ(png->meta.colour.note, jpeg->meta.colour.note) << what;
    EXPECT_EQ(png->meta.colour.profile_name, "sRGB");
    // The profile is dropped but the colours are not touched: the first sample is still the 10
    // that was written.
    EXPECT_EQ(png->image.pixels[0], 10 * 257);
  }
  // A usable profile still arrives whole, as before.
  if (const fs::path adobe = test::fixture(std::string(test::kIcc) + "/colord/AdobeRGB1998.icc"); !adobe.empty()) {
    // The counterpart with a profile that works: its bytes must come back complete and without a
    // note, so the inserted chunk itself is known to be well formed.
    write_png_with_profile(dir / "adobe.png", test::read_bytes(adobe));
    auto png = read_photo((dir / "adobe.png").string());
    ASSERT_TRUE(png) << png.error();
    EXPECT_EQ(png->meta.colour.icc, test::read_bytes(adobe));
    EXPECT_FALSE(png->meta.colour.note);
  }
}

TEST(ReadPhoto, ContentWinsOverExtensionAndRefusals) {
  TempDir dir;
  ASSERT_TRUE(write_photo((dir / "p.png").string(), 3, 2, gradient(3, 2), 8, {}));
  // A PNG under a JPEG name must open as the PNG it is, which shows that the first bytes decide
  // and not the extension.
  fs::rename(dir / "p.png", dir / "looks-like.jpg");
  auto png = read_photo((dir / "looks-like.jpg").string());
  ASSERT_TRUE(png) << png.error();
  EXPECT_EQ(png->image.width, 3u);

  test::write_bytes(dir / "a.gif", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0});
  test::write_bytes(dir / "b.bmp", {'B', 'M', 0, 0, 0, 0});
  test::write_bytes(dir / "text.jpg", {'h', 'e', 'l', 'l', 'o', '\n'});
  test::write_bytes(dir / "text.txt", {'h', 'e', 'l', 'l', 'o', '\n'});
  Bytes bad_png = {0x89, 'P', 'N',  'G',  0x0D, 0x0A, 0x1A, 0x0A, 0,    0,  0, 13, 'I', 'H', 'D',
                   'R',  0,   0x07, 0xA1, 0x20, 0,    0x07, 0xA1, 0x20, 16, 6, 0,  0,   0};  // 500000 x 500000 RGBA16
  // The checksum covers the type and the 13 header bytes, 17 from offset 12. It has to be right,
  // or the file could be refused as damaged before its size is looked at.
  std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, bad_png.data() + 12, 17));
  bad_png.insert(bad_png.end(),
                 {std::uint8_t(crc >> 24), std::uint8_t(crc >> 16), std::uint8_t(crc >> 8), std::uint8_t(crc)});
  // An empty IDAT chunk with its checksum, so that the header is followed by picture data as a
  // reader expects.
  bad_png.insert(bad_png.end(), {0, 0, 0, 0, 'I', 'D', 'A', 'T', 0x35, 0xAF, 0x06, 0x1E});
  test::write_bytes(dir / "huge.png", bad_png);

  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a.gif", "Cannot read this file: The image format Gif is not supported"},
      {"b.bmp", "Cannot read this file: The image format Bmp is not supported"},
      {"text.txt", "Cannot read this file: The image format could not be determined"},
      {"huge.png", "Cannot read this file: Memory limit exceeded"},
      {"missing.jpg", "No such file or directory"},
  };
  for (const auto& [name, text] : cases) {
    auto r = read_photo((dir / name).string());
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), text) << name;
  }
  // The same text under a name with a known extension: here the test fixes just the start of the
  // message and leaves the decoder's own wording open.
  auto t = read_photo((dir / "text.jpg").string());
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().rfind("Cannot read this file: ", 0), 0u) << t.error();
  // The explicit length keeps the zero byte inside the name. Taken as a C string the path would
  // end at "a" and could open some other file.
  EXPECT_FALSE(read_photo(std::string("a\0b.jpg", 7)));
}

TEST(ReadPhoto, DamagedAndHostileFiles) {
  LQ_REQUIRE_FIXTURE(board, std::string(test::kOpencvData) + "/board.jpg");
  TempDir dir;
  const Bytes good = test::read_bytes(board);

  Bytes half(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
  test::write_bytes(dir / "half.jpg", half);
  auto r = read_photo((dir / "half.jpg").string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("Cannot read this file: ", 0), 0u);

  // Absurd dimensions in the frame header are refused before any pixel buffer exists.
  Bytes big = good;
  // Looks for a frame header, baseline (C0) or progressive (C2). After the two marker bytes come
  // two of length and one of precision, so the height is at i + 5 and the width at i + 7.
  for (std::size_t i = 2; i + 9 < big.size(); ++i) {
    if (big[i] == 0xFF && (big[i + 1] == 0xC0 || big[i + 1] == 0xC2)) {
      big[i + 5] = 0xEA, big[i + 6] = 0x60, big[i + 7] = 0xEA, big[i + 8] = 0x60;  // 60000 x 60000
      break;
    }
  }
  test::write_bytes(dir / "big.jpg", big);
  auto b = read_photo((dir / "big.jpg").string());
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error(), "Cannot read this file: Memory limit exceeded");

  // A broken embedded profile: the photo opens as sRGB with the note.
  Bytes icc_broken = good;
  // The end is moved back by one to leave out the literal's closing zero, so just the eleven
  // letters are searched for.
  auto at = std::search(icc_broken.begin(), icc_broken.end(), std::begin("ICC_PROFILE"), std::end("ICC_PROFILE") - 1);
  ASSERT_NE(at, icc_broken.end());
  // From the start of "ICC_PROFILE" it is 14 bytes to the profile: twelve for the name with its
  // zero, two for the segment's number and the count. The signature sits 36 bytes into the
  // profile.
  at[14 + 36] ^= 0xFF;  // the profile's "acsp" signature
  test::write_bytes(dir / "icc.jpg", icc_broken);
  auto ib = read_photo((dir / "icc.jpg").string());
  ASSERT_TRUE(ib) << ib.error();
  EXPECT_EQ(ib->meta.colour.note, "The embedded colour profile could not be read; the photo is treated as sRGB.");

  // Files with damaged EXIF (two of them also cut short) open or are refused cleanly.
  for (const char* name : {"huge_tag_exif.jpg", "infinite_loop_exif.jpg", "max_uint32_exif.jpg"}) {
    const auto p = test::fixture(std::string(test::kGoexif) + "/exif/corrupt/" + name);
    auto photo = read_photo(p.string());
    // Either outcome is accepted here, as long as a refusal carries the usual start; reaching the
    // end of the loop at all is part of the test.
    if (!photo) {
      EXPECT_EQ(photo.error().rfind("Cannot read this file: ", 0), 0u) << name;
    }
  }
  EXPECT_TRUE(read_photo(test::fixture(std::string(test::kGoexif) + "/exif/corrupt/infinite_loop_exif.jpg").string()));

  // A TIFF claiming a huge size.
  TempDir t;
  ASSERT_TRUE(write_photo((t / "s.tif").string(), 2, 2, gradient(2, 2), 16, {}));
  Bytes tif = test::read_bytes(t / "s.tif");
  // The file is little-endian: bytes 4 to 7 hold the offset of the directory, which starts with a
  // two-byte count of its entries.
  const std::uint32_t ifd = tif[4] | tif[5] << 8 | tif[6] << 16 | tif[7] << 24;
  const std::size_t n = tif[ifd] | tif[ifd + 1] << 8;
  for (std::size_t e = 0; e < n; ++e) {
    // An entry takes 12 bytes: tag, type, count and, from byte 8, the value. The first one follows
    // the two-byte count.
    std::uint8_t* p = &tif[ifd + 2 + 12 * e];
    const int tag = p[0] | p[1] << 8;
    // Tags 256 and 257 are width and height. The bytes FF FF FF 0F, lowest first, make 268,435,455
    // for both sides, while the file still has the data of 2 x 2 pixels.
    if (tag == 256 || tag == 257) p[8] = 0xFF, p[9] = 0xFF, p[10] = 0xFF, p[11] = 0x0F;
  }
  test::write_bytes(t / "huge.tif", tif);
  auto h = read_photo((t / "huge.tif").string());
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error().rfind("Cannot read this file: ", 0), 0u) << h.error();
}

// ---- writing -------------------------------------------------------------------------------

TEST(WritePhoto, FormatByExtension) {
  TempDir dir;
  // The message shows the extension in small letters. A name without a dot and a name that is
  // nothing but ".png" both count as having none.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"photo.jpe", "Unsupported file type “.jpe” — use .jpg, .tif or .png"},
      {"noext", "Unsupported file type “.” — use .jpg, .tif or .png"},
      {".png", "Unsupported file type “.” — use .jpg, .tif or .png"},
      {"photo.GIF", "Unsupported file type “.gif” — use .jpg, .tif or .png"},
  };
  for (const auto& [name, text] : refused) {
    auto r = write_photo((dir / name).string(), 2, 2, gradient(2, 2), 8, {});
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), text);
    // The refusal comes before anything is created under the target's name.
    EXPECT_FALSE(fs::exists(dir / name)) << name;
  }
  // The extension is matched without regard to case, and in "a.b.jpeg" the last one counts. The
  // first bytes of the file prove which encoder ran.
  const std::vector<std::pair<std::string, Bytes>> accepted = {{"photo.JPG", {0xFF, 0xD8}},
                                                               {"photo.Tiff", {'I', 'I', 42, 0}},
                                                               {"photo.png", {0x89, 'P'}},
                                                               {"a.b.jpeg", {0xFF, 0xD8}}};
  for (const auto& [name, magic] : accepted) {
    ASSERT_TRUE(write_photo((dir / name).string(), 2, 2, gradient(2, 2), 8, {})) << name;
    Bytes head = test::read_bytes(dir / name);
    head.resize(magic.size());
    EXPECT_EQ(head, magic) << name;
  }
}

TEST(WritePhoto, EightBitSamples) {
  const std::vector<std::uint16_t> in = {0, 65535, 128, 129, 32767, 32768, 257, 385, 386};
  const auto out = samples_to_8bit(in);
  // Rounds to the nearest level as (v + 128) / 257: 128 gives 256 / 257 = 0 and 129 gives 1;
  // likewise 385 still gives 1 and 386 gives 2.
  EXPECT_EQ(Bytes(out.begin(), out.end()), (Bytes{0, 255, 0, 1, 127, 128, 1, 1, 2}));
  // Every 16-bit value, in runs long enough for the vector blocks and their leftovers.
  std::vector<std::uint16_t> all(65536 + 7);
  for (std::size_t v = 0; v < all.size(); ++v) all[v] = static_cast<std::uint16_t>(v % 65536);
  const auto eight = samples_to_8bit(all);
  for (std::size_t v = 0; v < all.size(); ++v) ASSERT_EQ(eight[v], (all[v] + 128) / 257) << v;
}

TEST(WritePhoto, SixteenBitRoundTripsBitForBit) {
  LQ_REQUIRE_FIXTURE(p3, std::string(test::kOpencvHtml) + "/singlemarkersoriginal.jpg");
  auto source = read_photo(p3.string());
  ASSERT_TRUE(source);
  TempDir dir;
  const std::uint32_t w = 37, h = 23;
  const auto px = gradient(w, h);
  // Without a save transform nothing recalculates the samples, so exact equality can be asked for
  // even with a wide-gamut profile.
  PhotoMeta meta = source->meta;  // Display P3: a profile without save transform
  meta.exif = sample_exif();
  for (const char* name : {"r.tif", "r.png"}) {
    ASSERT_TRUE(write_photo((dir / name).string(), w, h, px, 16, meta)) << name;
    auto back = read_photo((dir / name).string());
    ASSERT_TRUE(back) << name << ": " << back.error();
    EXPECT_EQ(back->bits, 16) << name;
    EXPECT_EQ(back->image.pixels, px) << name;
    EXPECT_EQ(back->meta.colour.icc, meta.colour.icc) << name;
    EXPECT_EQ(back->meta.colour.profile_name, "Display P3") << name;
    ASSERT_TRUE(back->meta.exif) << name;
    const ExifBlock want = expected_exif(sample_exif(), w, h);
    EXPECT_EQ(back->meta.exif->exif, want.exif) << name;
    // Looked up one by one and not compared as a list, since the directory that is read back may
    // hold further entries, such as those a TIFF needs to describe its picture.
    for (const auto& e : want.ifd0) {
      auto it = std::find(back->meta.exif->ifd0.begin(), back->meta.exif->ifd0.end(), e);
      EXPECT_NE(it, back->meta.exif->ifd0.end()) << name << " tag " << e.tag;
    }
  }
  // The order matters: iCCP has to stand before the picture data. The list also shows that the
  // writer adds no other chunks.
  EXPECT_EQ(png_chunks(test::read_bytes(dir / "r.png")),
            (std::vector<std::string>{"IHDR", "iCCP", "eXIf", "IDAT", "IEND"}));
  // An 8-bit photo saved as PNG is an 8-bit PNG.
  ASSERT_TRUE(write_photo((dir / "e.png").string(), w, h, px, 8, meta));
  // The bits argument decides the depth of the file, although the samples passed in are 16-bit.
  EXPECT_EQ(read_photo((dir / "e.png").string())->bits, 8);
}

TEST(WritePhoto, JpegKeepsProfileAndExifAndSaveTransformRestoresEncoding) {
  LQ_REQUIRE_FIXTURE(adobe, std::string(test::kIcc) + "/colord/AdobeRGB1998.icc");
  TempDir dir;
  const Bytes icc = test::read_bytes(adobe);
  // Photo pixels stored in Adobe RGB: opened into the working space and saved back.
  const std::uint32_t w = 32, h = 16;
  // The smooth gradient is used because the picture goes through a JPEG further down, where the
  // scrambled blue would not come back within 1.5 levels. No transform is set, so the values are
  // stored as they are and count as the profile's own encoding.
  ASSERT_TRUE(write_photo((dir / "orig.tif").string(), w, h, gradient(w, h, false), 16, meta_with(icc, sample_exif())));
  auto opened = read_photo((dir / "orig.tif").string());
  ASSERT_TRUE(opened) << opened.error();
  ASSERT_TRUE(opened->meta.colour.save_transform);
  // Proves that opening changed the samples at all; without it the round trip below could pass
  // with transforms that do nothing.
  EXPECT_GT(mean_abs_diff(opened->image.pixels, gradient(w, h, false)), 1.0);  // re-encoded on the sRGB curve

  // write_photo takes a buffer of its own: its save transform leaves the opened samples alone.
  const std::vector<std::uint16_t> opened_px(opened->image.pixels.begin(), opened->image.pixels.end());
  ASSERT_TRUE(write_photo((dir / "out.tif").string(), w, h, opened_px, 16, opened->meta));
  auto tif_bytes = read_photo((dir / "out.tif").string());
  ASSERT_TRUE(tif_bytes);
  // Saving and opening again are inverse steps, so the difference is rounding alone: 0.05 of a
  // level is about 13 of 65535.
  EXPECT_LT(mean_abs_diff(tif_bytes->image.pixels, opened->image.pixels), 0.05);

  ASSERT_TRUE(write_photo((dir / "out.jpg").string(), w, h, opened_px, 16, opened->meta));
  auto jpg = read_photo((dir / "out.jpg").string());
  ASSERT_TRUE(jpg) << jpg.error();
  EXPECT_EQ(jpg->meta.colour.icc, icc);
  ASSERT_TRUE(jpg->meta.exif);
  EXPECT_EQ(exif_software(*jpg->meta.exif), "Lumaquill");
  // The sample block came in with orientation 6. The pixels are written upright, so the tag has to
  // be 1 or a viewer would turn them once more.
  EXPECT_EQ(exif_orientation(*jpg->meta.exif), 1);
  EXPECT_LT(mean_abs_diff(jpg->image.pixels, opened->image.pixels), 1.5);

  // Segment order: JFIF APP0, then APP1 EXIF, then APP2 profile.
  auto segs = jpeg_segments(test::read_bytes(dir / "out.jpg"));
  ASSERT_GE(segs.size(), 3u);
  EXPECT_EQ(segs[0].first, 0xE0);
  EXPECT_EQ(Bytes(segs[0].second.begin(), segs[0].second.begin() + 14),
            (Bytes{'J', 'F', 'I', 'F', 0, 1, 2, 0, 0, 1, 0, 1, 0, 0}));
  EXPECT_EQ(segs[1].first, 0xE1);
  EXPECT_EQ(segs[2].first, 0xE2);
}

// Rows handed over by a producer thread in uneven steps, as a render delivers tile rows; it
// gives up once it would pass `stop_at` rows.
void feed_rows(RowGate& gate, std::size_t height, std::size_t step, std::size_t stop_at) {
  // With height 203 and step 37 the published counts are 37, 74, 111, 148, 185 and then 203, the
  // last step being cut to the height. With stop_at 100 just 37 and 74 are published, as 111 would
  // pass it.
  for (std::size_t rows = step; rows < height + step && std::min(rows, height) <= stop_at; rows += step)
    gate.publish(std::min(rows, height));
  // Also reached after the last row: it tells the gate that no more rows will come, which is how a
  // writer waiting for row 111 learns that the producer gave up.
  gate.stop();
}

TEST(WritePhoto, RowsArrivingFromAnotherThreadGiveTheSameFile) {
  TempDir dir;
  const std::uint32_t w = 90, h = 203;  // bands of rows that do not divide the height
  std::optional<Bytes> adobe;
  const fs::path adobe_path = test::fixture(std::string(test::kIcc) + "/colord/AdobeRGB1998.icc");
  if (!adobe_path.empty()) adobe = test::read_bytes(adobe_path);
  for (const char* name : {"a.jpg", "a.tif", "a.png"}) {
    for (const bool transformed : {false, true}) {
      PhotoMeta meta = meta_with(std::nullopt, sample_exif());
      if (transformed) {
        // Without the installed profile just the plain round runs; the rest of the test needs no
        // fixture.
        if (!adobe) continue;
        // A photo stored in Adobe RGB is written back through its save transform.
        ASSERT_TRUE(
            write_photo((dir / "adobe.tif").string(), w, h, gradient(w, h), 16, meta_with(adobe, sample_exif())));
        auto opened = read_photo((dir / "adobe.tif").string());
        ASSERT_TRUE(opened && opened->meta.colour.save_transform);
        meta = opened->meta;
      }
      const std::string whole = (dir / (std::string("whole-") + name)).string();
      const std::string streamed = (dir / (std::string("streamed-") + name)).string();
      ASSERT_TRUE(write_photo(whole, w, h, gradient(w, h), 8, meta));
      // A fresh picture for each run, since the streaming writer gets a buffer it may change, for
      // one by the save transform. The pixels are complete from the start; the producer only
      // announces how many rows count as ready.
      std::vector<std::uint16_t> px = gradient(w, h);
      RowGate gate;
      std::thread producer([&] { feed_rows(gate, h, 37, h); });
      auto r = write_photo_as_rows_arrive(streamed, w, h, px, 8, meta,
                                          [&](std::size_t rows) { return gate.wait(rows); });
      // Joined before the first assertion: ASSERT_TRUE returns from the test on failure, and
      // destroying a thread that was not joined ends the whole program.
      producer.join();
      ASSERT_TRUE(r) << r.error();
      // The whole files are compared, so headers, profile and compressed data must not depend on
      // how the rows arrived.
      EXPECT_EQ(test::read_bytes(streamed), test::read_bytes(whole)) << name << " transformed " << transformed;
    }
  }
  // A TIFF of several strips (34 rows each at this width) goes out strip by strip as rows arrive.
  {
    // With 34 rows to a strip, 50 rows make one full strip and one of 16. Steps of 7 never land on
    // row 34, so the first strip must wait for the step to 35.
    const std::uint32_t wide = 5000, rows = 50;
    const std::string whole = (dir / "whole-wide.tif").string(), streamed = (dir / "streamed-wide.tif").string();
    ASSERT_TRUE(write_photo(whole, wide, rows, gradient(wide, rows), 16, {}));
    std::vector<std::uint16_t> px = gradient(wide, rows);
    RowGate gate;
    std::thread producer([&] { feed_rows(gate, rows, 7, rows); });
    auto r = write_photo_as_rows_arrive(streamed, wide, rows, px, 16, {}, [&](std::size_t n) { return gate.wait(n); });
    producer.join();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(test::read_bytes(streamed), test::read_bytes(whole));
  }
  // A producer that gives up leaves an existing target as it was and no temporary behind.
  for (const char* name : {"gone.jpg", "gone.tif"}) {
    const fs::path target = dir / name;
    test::write_bytes(target, Bytes{'o', 'l', 'd'});
    std::vector<std::uint16_t> px = gradient(w, h);
    RowGate gate;
    // The rows stop at 74 of 203, after the writer may already have put out part of the picture.
    std::thread producer([&] { feed_rows(gate, h, 37, 100); });
    auto r = write_photo_as_rows_arrive(target.string(), w, h, px, 8, {},
                                        [&](std::size_t rows) { return gate.wait(rows); });
    producer.join();
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), "The picture was not complete.");
    EXPECT_EQ(test::read_bytes(target), (Bytes{'o', 'l', 'd'}));
    // The picture is built under a temporary name with ".lq-writing." in it, and a failed write
    // has to remove that as well as spare the target.
    for (const auto& e : fs::directory_iterator(dir.path()))
      EXPECT_EQ(e.path().filename().string().find(".lq-writing."), std::string::npos) << e.path();
  }
}

TEST(WritePhoto, RefusalsKnownInAdvanceLeaveTheTargetAlone) {
  TempDir dir;
  const Bytes previous = {'o', 'l', 'd'};
  struct Case {
    std::string name;
    std::uint32_t w, h;
    std::size_t samples;
    std::size_t icc;
    std::string text;
  };
  // Each case lies just outside a rule. For the profile the limit is 255 segments of 65,519 bytes,
  // 16,707,345 in all, so one byte more is refused; the short buffer has 5 samples where 4 x 4
  // pixels need 48.
  const Case cases[] = {
      {"wide.jpg", 65501, 1, 65501 * 3, 0,
       "Format error encoding Jpeg:\nInvalid image size (65501 x 1) to encode as JPEG: width and height must be >= 1 and <= 65500"},
      {"icc.jpg", 1, 1, 3, 16'707'346, "ICC profile too large"},
      {"short.png", 4, 4, 5, 0, "Expected RGB16 data of width*height*3 values."},
      {"zero.tif", 0, 5, 0, 0,
       "Format error encoding Tiff:\nInvalid image size (0 x 5) to encode as TIFF: width and height must be >= 1 and <= 4294967295"},
  };
  for (const auto& c : cases) {
    test::write_bytes(dir / c.name, previous);
    PhotoMeta meta;
    // Set just when a size is given, because an empty profile and no profile are different things
    // to the writer.
    if (c.icc) meta.colour.icc = Bytes(c.icc, 1);
    auto r = write_photo((dir / c.name).string(), c.w, c.h, std::vector<std::uint16_t>(c.samples, 0), 8, meta);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.text);
    // The old content is still there, so the checks run before the target is replaced.
    EXPECT_EQ(test::read_bytes(dir / c.name), previous) << c.name;
  }
  // The largest sizes still write; an existing file is replaced.
  test::write_bytes(dir / "line.jpg", previous);
  // 65500 is the largest side the message above allows; one step below the refused 65501.
  ASSERT_TRUE(write_photo((dir / "line.jpg").string(), 65500, 1, std::vector<std::uint16_t>(65500 * 3, 0), 8, {}));
  EXPECT_GT(fs::file_size(dir / "line.jpg"), 100u);
  auto missing = write_photo((dir / "no-such-folder" / "x.png").string(), 1, 1, {0, 0, 0}, 8, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
}

TEST(WritePhoto, ProfileSegmentsInJpeg) {
  TempDir dir;
  // A segment's length field goes up to 65535; less 2 for the field and 14 for the profile's
  // label, 65519 bytes remain. One byte more needs a second segment, 255 is the most the one-byte
  // count can state, and an empty profile writes none.
  const std::vector<std::pair<std::size_t, std::size_t>> cases = {{65519, 1}, {65520, 2}, {16'707'345, 255}, {0, 0}};
  for (const auto& [size, segments] : cases) {
    Bytes icc(size);
    // Neighbouring bytes differ and the pattern does not restart with a segment, so lost or
    // exchanged pieces would show in the joined profile.
    for (std::size_t i = 0; i < size; ++i) icc[i] = static_cast<std::uint8_t>(i * 31);
    ASSERT_TRUE(write_photo((dir / "p.jpg").string(), 1, 1, {0, 0, 0}, 8, meta_with(icc, std::nullopt))) << size;
    Bytes joined;
    std::size_t count = 0;
    for (const auto& [marker, data] : jpeg_segments(test::read_bytes(dir / "p.jpg"))) {
      if (marker != 0xE2) continue;
      ++count;
      // After the twelve bytes of the label come the segment's number, counted from 1, and the
      // total. Both are checked in file order, so the pieces may simply be appended.
      ASSERT_EQ(data[12], count);
      ASSERT_EQ(data[13], segments);
      joined.insert(joined.end(), data.begin() + 14, data.end());
    }
    EXPECT_EQ(count, segments) << size;
    EXPECT_EQ(joined, icc) << size;
  }
}

TEST(WritePhoto, ExifTooLargeForAJpegSegmentIsLeftOutOfTheJpegOnly) {
  TempDir dir;
  ExifBlock b = sample_exif();
  // The value alone is one byte longer than a JPEG segment's length field can state, so the block
  // cannot fit whatever else is in it.
  b.exif.push_back(ExifEntry{37510, 7, 65536, Bytes(65536, 'x')});  // UserComment
  const PhotoMeta meta = meta_with(std::nullopt, b);
  ASSERT_TRUE(write_photo((dir / "a.jpg").string(), 4, 4, gradient(4, 4), 8, meta));
  auto jpg = read_photo((dir / "a.jpg").string());
  ASSERT_TRUE(jpg);
  // The write succeeds and the block is left out whole, not cut short.
  EXPECT_FALSE(jpg->meta.exif);
  for (const char* name : {"a.png", "a.tif"}) {
    ASSERT_TRUE(write_photo((dir / name).string(), 4, 4, gradient(4, 4), 16, meta));
    auto back = read_photo((dir / name).string());
    ASSERT_TRUE(back && back->meta.exif) << name;
    auto it = std::find_if(back->meta.exif->exif.begin(), back->meta.exif->exif.end(),
                           [](const ExifEntry& e) { return e.tag == 37510; });
    ASSERT_NE(it, back->meta.exif->exif.end()) << name;
    // PNG and TIFF have no such limit on a block of this size, so the long entry comes back
    // complete.
    EXPECT_EQ(it->value.size(), 65536u);
  }
}

TEST(WritePhoto, TiffDirectory) {
  TempDir dir;
  // Gives the main directory as a map for lookups by tag, along with the block itself for its Exif
  // directory. A file that cannot be read gives an empty map, and at() then throws and fails the
  // test.
  auto tags_of = [](const fs::path& p) {
    auto b = extract_exif(p.string());
    std::map<std::uint16_t, ExifEntry> out;
    if (b)
      for (const auto& e : b->ifd0) out.emplace(e.tag, e);
    return std::make_pair(out, b);
  };
  // No EXIF: Software only; an empty profile still gets its entry.
  PhotoMeta empty_icc = meta_with(Bytes{}, std::nullopt);
  ASSERT_TRUE(
      write_photo((dir / "a.tif").string(), 4000, 2, std::vector<std::uint16_t>(4000 * 2 * 3, 7), 8, empty_icc));
  auto [a, ablock] = tags_of(dir / "a.tif");
  // Rows per strip follow from the row's size, not from the height of 2: a row is 4000 * 3 * 2 =
  // 24,000 bytes and 42 of them make 1,008,000. At a width of 5000 the 34 rows make 1,020,000.
  EXPECT_EQ(a.at(278).value, (Bytes{42, 0, 0, 0}));
  EXPECT_EQ(a.at(305).value, (Bytes{'L', 'u', 'm', 'a', 'q', 'u', 'i', 'l', 'l', 0}));
  // An entry with a count of 0 keeps an empty profile apart from none at all; the second file
  // below has no such entry.
  EXPECT_EQ(a.at(34675).count, 0u);
  // The call asked for 8 bits, yet each of the three samples is stored with 16: a TIFF is written
  // at 16 bits either way.
  EXPECT_EQ(a.at(258).value, (Bytes{16, 0, 16, 0, 16, 0}));
  EXPECT_EQ(a.at(339).value, (Bytes{1, 0, 1, 0, 1, 0}));
  EXPECT_EQ(a.at(259).value, (Bytes{1, 0}));
  EXPECT_FALSE(a.count(317));  // no Predictor without a coding that uses it
  EXPECT_FALSE(a.count(284));
  EXPECT_FALSE(a.count(274));

  // EXIF with an Exif directory and no GPS: the Exif pointer only; the photo's resolution wins.
  ASSERT_TRUE(write_photo((dir / "b.tif").string(), 3, 3, gradient(3, 3), 16, meta_with(std::nullopt, sample_exif())));
  auto [b, bblock] = tags_of(dir / "b.tif");
  EXPECT_TRUE(b.count(34665));
  EXPECT_FALSE(b.count(34853));
  EXPECT_FALSE(b.count(34675));
  EXPECT_EQ(b.at(282).value, (Bytes{72, 0, 0, 0, 1, 0, 0, 0}));
  // The block that went in says 6; the written file says 1, as its pixels are upright.
  EXPECT_EQ(b.at(274).value, (Bytes{1, 0}));
  ASSERT_TRUE(bblock);
  EXPECT_EQ(bblock->exif, expected_exif(sample_exif(), 3, 3).exif);

  // libtiff reads our file: strips and samples.
  TIFF* t = TIFFOpen((dir / "b.tif").c_str(), "r");
  ASSERT_TRUE(t);
  std::uint16_t bps = 0, spp = 0;
  TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
  EXPECT_EQ(bps, 16);
  EXPECT_EQ(spp, 3);
  // libtiff returns 0 here when no further directory follows the first.
  EXPECT_FALSE(TIFFReadDirectory(t));  // one image
  TIFFClose(t);
}

}  // namespace
}  // namespace lq::app

namespace lq::app {
namespace {

TEST(SrgbEncodeTable, EntriesAndLookup) {
  const auto& t = srgb_encode_table();
  EXPECT_EQ(t[0], 0.0f);
  EXPECT_EQ(t[16384], 1.0f);
  // Entry i belongs to the linear value (i / 16384) squared: 8192 / 16384 is 0.5 and its square
  // 0.25. The entries thus lie closest together near black, where the curve is steepest.
  EXPECT_EQ(t[8192], static_cast<float>(lq::srgb_encode(0.25)));
  // The same address on a second call: the table is shared and not built anew.
  EXPECT_EQ(&t, &srgb_encode_table());
  struct Case {
    float linear;
    std::uint16_t want;
  };
  // Values outside 0..1 end at its edges, and NaN, which fails every comparison, has to come out
  // as 0.
  const Case cases[] = {{0.0f, 0}, {-1.0f, 0}, {NAN, 0}, {1.0f, 65535}, {7.0f, 65535}, {0.25f, 35199}};
  for (const auto& c : cases) EXPECT_EQ(encode_srgb16(c.linear), c.want) << c.linear;
  // Between the entries the lookup stays within one level of the exact curve.
  for (int i = 0; i <= 1000; ++i) {
    const double v = i / 1000.0;
    EXPECT_NEAR(encode_srgb16(static_cast<float>(v)), lq::srgb_encode(static_cast<float>(v)) * 65535.0, 1.0) << v;
  }
}

// Floats the encoder must handle: a spread over every bit pattern (negatives, NaNs and
// infinities included), the table's knots and their neighbours, and hostile values.
std::vector<float> encoder_inputs() {
  std::vector<float> v;
  // The counter has 64 bits because a 32-bit one could not pass the end value. The odd step
  // changes the low bits of the mantissa as well and gives about 1.05 million floats.
  for (std::uint64_t bits = 0; bits <= 0xFFFFFFFFull; bits += 4093)
    v.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(bits)));
  for (int i = 0; i <= 16384; ++i) {
    // The inputs at which the table's entries lie, by the same square as in the table. Their
    // neighbours on both sides show whether the step from one pair of entries to the next is taken
    // at the same place by both encoders.
    const float knot = static_cast<float>((i / 16384.0) * (i / 16384.0));
    v.insert(v.end(), {knot, std::nextafter(knot, 0.0f), std::nextafter(knot, 2.0f)});
  }
  // The linear value of each 16-bit level, so that each possible output is asked for at least
  // once.
  for (int level = 0; level <= 65535; ++level) v.push_back(static_cast<float>(lq::srgb_decode(level / 65535.0)));
  v.insert(v.end(), {NAN, -NAN, std::bit_cast<float>(0x7FA00000u), INFINITY, -INFINITY, -0.0f, 0.0f,
                     std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::min(),
                     std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(), 1.0f,
                     std::nextafter(1.0f, 0.0f), std::nextafter(1.0f, 2.0f), 1e30f, -1e-30f});
  return v;
}

// The blocks of pixels give what encode_srgb16 gives value by value, at each vector level, for
// every count of pixels at the end of a row, and write nothing past the row.
class SrgbBlocksAtLevel : public lq::core::testing::AtEachSimdLevel {};
LQ_AT_EACH_SIMD_LEVEL(SrgbBlocksAtLevel);

TEST_P(SrgbBlocksAtLevel, EncodeAsSingleValues) {
  const std::vector<float> in = encoder_inputs();
  // The inputs are read as RGBA, four to a pixel; up to three left over at the end are dropped.
  const std::size_t pixels = in.size() / 4;
  std::vector<float> rgba(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(pixels * 4));
  std::vector<std::uint16_t> want(pixels * 3);
  for (std::size_t i = 0; i < pixels; ++i)
    for (std::size_t c = 0; c < 3; ++c) want[i * 3 + c] = encode_srgb16(rgba[i * 4 + c]);
  // Every fourth input lands in alpha, which is not encoded.
  std::vector<std::uint16_t> got(pixels * 3 + 8, 0xBEEF);
  encode_srgb16_pixels(rgba.data(), got.data(), pixels);
  // One number for the whole run and not a check per sample, which could print hundreds of
  // thousands of failures.
  int worst = 0;
  for (std::size_t i = 0; i < want.size(); ++i) worst = std::max(worst, std::abs(int(got[i]) - int(want[i])));
  EXPECT_EQ(worst, 0);
  for (std::size_t i = want.size(); i < got.size(); ++i) EXPECT_EQ(got[i], 0xBEEF);
  for (std::size_t n = 0; n <= 11; ++n) {
    std::vector<std::uint16_t> row(n * 3 + 8, 0xBEEF);
    // Float 4000 is the start of pixel 1000, whose three results begin at 3000 in want. Counts
    // from 0 to 11 go through the rests that a block-wise loop leaves, and the empty row.
    encode_srgb16_pixels(rgba.data() + 4000, row.data(), n);
    EXPECT_TRUE(std::equal(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(n * 3), want.begin() + 3000)) << n;
    EXPECT_TRUE(std::all_of(row.begin() + static_cast<std::ptrdiff_t>(n * 3), row.end(), [](auto s) {
      return s == 0xBEEF;
    })) << n;
  }
}

// Every float bit pattern (a few minutes on eight threads): run by hand with
// --gtest_also_run_disabled_tests to measure the largest difference of the blocks.
// Values beyond 0..1 in blocks of pixels end at the range's edges as single values do: sixteen
// pixels, each value in every channel in turn, long enough for the vector blocks.
TEST_P(SrgbBlocksAtLevel, ValuesBeyondTheRangeEndAtItsEdges) {
  std::vector<float> rgba;
  std::vector<std::uint16_t> want;
  for (std::size_t i = 0; i < 16 * 3; ++i) {
    rgba.push_back(kBeyondRange[i % kBeyondRange.size()]);
    want.push_back(kBeyondRangeEncoded[i % kBeyondRange.size()]);
    // After three values an alpha completes the pixel. It gets no entry in want, which is why that
    // list holds 48 values and rgba 64.
    if (i % 3 == 2) rgba.push_back(1.0f);
  }
  std::vector<std::uint16_t> got(want.size());
  encode_srgb16_pixels(rgba.data(), got.data(), 16);
  EXPECT_EQ(got, want);
}

TEST_P(SrgbBlocksAtLevel, DISABLED_EveryFloatEncodesAsSingleValues) {
  std::atomic<int> worst{0};
  // Blocks of 85 pixels carry 255 consecutive bit patterns (the last block wraps round to 0).
  constexpr std::size_t kPixels = 85, kValues = kPixels * 3;
  // Rounded up: 2^32 is 255 * 16,843,009 + 1, so one more block carries the last pattern,
  // 0xFFFFFFFF, and the cast makes its other 254 values start again at 0.
  const std::size_t blocks = ((std::size_t{1} << 32) + kValues - 1) / kValues;
  lq::par::for_chunks(blocks, 4096, [&](std::size_t b, std::size_t e) {
    // Made once for each chunk and reused for its blocks. The alpha stays at 0.5, since the loop
    // fills just the three colour channels.
    std::vector<float> rgba(kPixels * 4, 0.5f);
    std::vector<std::uint16_t> got(kValues);
    int local = 0;
    for (std::size_t block = b; block < e; ++block) {
      for (std::size_t k = 0; k < kValues; ++k)
        rgba[(k / 3) * 4 + k % 3] = std::bit_cast<float>(static_cast<std::uint32_t>(block * kValues + k));
      encode_srgb16_pixels(rgba.data(), got.data(), kPixels);
      for (std::size_t k = 0; k < kValues; ++k)
        local = std::max(local, std::abs(int(got[k]) - int(encode_srgb16(rgba[(k / 3) * 4 + k % 3]))));
    }
    int seen = worst.load();
    // Raises the shared maximum without a lock: when another thread was faster, the exchange fails
    // and loads its value into seen, and the loop ends as soon as that is at least as large as
    // local.
    while (local > seen && !worst.compare_exchange_weak(seen, local)) {
    }
  });
  EXPECT_EQ(worst.load(), 0);
}

}  // namespace
}  // namespace lq::app

namespace lq::app {
namespace {

// A 3 x 2 TIFF with the given orientation, as 8-bit RGB or as a palette image (which goes
// through libtiff's RGBA reader).
void write_small_tiff(const std::filesystem::path& p, std::uint16_t orientation, bool palette) {
  // Six different colours, so that no turn or mirroring of the picture can look like another one.
  static const std::uint8_t rgb[6][3] = {{255, 0, 0},   {0, 255, 0},   {0, 0, 255},
                                         {255, 255, 0}, {0, 255, 255}, {255, 0, 255}};
  TIFF* t = TIFFOpen(p.c_str(), "w");
  ASSERT_TRUE(t);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 3);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, 2);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_ORIENTATION, orientation);
  if (palette) {
    std::vector<std::uint16_t> r(256), g(256), b(256);
    // A TIFF colour map has 16-bit entries, hence 257 as the factor. The six colours take the
    // first six places and the other 250 stay black.
    for (int i = 0; i < 6; ++i) r[i] = rgb[i][0] * 257, g[i] = rgb[i][1] * 257, b[i] = rgb[i][2] * 257;
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
    TIFFSetField(t, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
    for (std::uint8_t y = 0; y < 2; ++y) {
      // The indices count through the picture, 0 1 2 above 3 4 5, so the palette file shows the
      // same colours in the same places as the RGB file.
      std::uint8_t row[3] = {std::uint8_t(3 * y), std::uint8_t(3 * y + 1), std::uint8_t(3 * y + 2)};
      TIFFWriteScanline(t, row, y, 0);
    }
  } else {
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    for (int y = 0; y < 2; ++y)
      TIFFWriteScanline(t, const_cast<std::uint8_t*>(rgb[3 * y]), static_cast<std::uint32_t>(y), 0);
  }
  TIFFClose(t);
}

TEST(ReadPhoto, TiffOrientationsAgreeAcrossReaders) {
  test::TempDir dir;
  // Upright result for orientation 6 (rotate clockwise): a 2 x 3 picture.
  const std::vector<std::uint16_t> six = {255 * 257, 255 * 257, 0,
                                          255 * 257, 0,         0,  // yellow red
                                          0,         255 * 257, 255 * 257,
                                          0,         255 * 257, 0,  // cyan green
                                          255 * 257, 0,         255 * 257,
                                          0,         0,         255 * 257};  // magenta blue
  for (std::uint16_t o = 1; o <= 8; ++o) {
    write_small_tiff(dir / "rgb.tif", o, false);
    write_small_tiff(dir / "pal.tif", o, true);
    auto a = read_photo((dir / "rgb.tif").string());
    auto b = read_photo((dir / "pal.tif").string());
    ASSERT_TRUE(a && b) << o;
    // Orientations 5 to 8 exchange the sides, so 3 x 2 comes out 2 wide.
    EXPECT_EQ(a->image.width, o >= 5 ? 2u : 3u) << o;
    // libtiff's RGBA reader deals with orientation in its own way, so the two paths must be
    // brought to the same result. Just orientation 6 is also checked against values worked out by
    // hand, which rules out that both are wrong alike.
    EXPECT_EQ(a->image.pixels, b->image.pixels) << "orientation " << o;
    if (o == 6) {
      EXPECT_EQ(a->image.pixels, six);
    }
  }
}

}  // namespace
}  // namespace lq::app

namespace lq::app {
namespace {

// An Adobe-style CMYK JPEG (inverted values, as Photoshop writes them): white, then cyan.
TEST(ReadPhoto, CmykJpegArrivesAsRgb) {
  test::TempDir dir;
  const auto path = dir / "cmyk.jpg";
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    jpeg_compress_struct c;
    jpeg_error_mgr e;
    // The error handler has to be in place before jpeg_create_compress, which may already report
    // through it.
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = 16;
    c.image_height = 8;
    c.input_components = 4;
    c.in_color_space = JCS_CMYK;
    // Chooses the file's colour space from in_color_space, so that field must be set before; the
    // quality comes after, or the defaults would replace it.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 100, TRUE);
    jpeg_start_compress(&c, TRUE);
    // In inverted values 255 means no ink, so the row starts out white and a 0 in the first of
    // four channels is full cyan.
    std::vector<std::uint8_t> row(16 * 4, 255);
    // The colour changes at column 8, the border between two 8 x 8 blocks of the JPEG, so each
    // block is flat and the compression does not blur the edge.
    for (int x = 8; x < 16; ++x) row[x * 4] = 0;  // full cyan on the right
    while (c.next_scanline < c.image_height) {
      JSAMPROW r = row.data();
      jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    // Closed inside the block, so that the buffered end of the file is written before read_photo
    // opens it.
    std::fclose(f);
  }
  auto p = read_photo(path.string());
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->bits, 8);
  const auto& px = p->image.pixels;
  EXPECT_GT(px[0], 64000);  // white
  EXPECT_GT(px[2], 64000);
  // Row 4, column 14, well inside the cyan half: pixel 78, whose samples begin at 234.
  const std::size_t right = (4 * 16 + 14) * 3;
  EXPECT_LT(px[right], 2000);  // cyan: no red, full green and blue
  EXPECT_GT(px[right + 1], 64000);
  EXPECT_GT(px[right + 2], 64000);
}

}  // namespace
}  // namespace lq::app

// TIFF decoding through libtiff: the ICC profile (tag 34675) and Orientation (274), then
// 8/16-bit (signed 16-bit too) or floating-point grey and RGB samples, interleaved or in separate
// planes, read strip by strip or tile by tile; any other unsigned layout (palette, CMYK, YCbCr,
// small depths) through libtiff's RGBA reader as 8-bit RGBA; other signed layouts are refused.
// A JPEG-compressed strip is decoded as libtiff decodes it, but for a last strip whose frame
// declares more rows than it holds: that one is decoded as the strip of the rows the picture uses.
// Every strip or tile is read into memory that starts as zero samples and holds no other one's:
// what it holds no data for is zero samples, never what the memory held, in every coding.
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "decoders.h"
#include "tiff_jpeg.h"
#include "tiff_pieces.h"
#include "lq/app/photo.h"
#include "lq/core/par.h"

namespace lq::app::detail {
namespace {

struct Context {
  std::FILE* file;
  std::string error;                       // libtiff's first error
  std::size_t errors;                      // how many libtiff reported
  std::string cut_short;                   // libjpeg's warning that a JPEG-compressed strip or tile ended early
  bool jpeg_warned;                        // libjpeg passed on a warning of a JPEG-compressed strip or tile
  std::vector<FrameHeight> frame_heights;  // of the strips whose JPEG frame headers are read cut
};

// The file's bytes, with the JPEG frame heights that are read otherwise than stored set in the
// reads of their own strips.
tmsize_t read_proc(thandle_t h, void* buf, tmsize_t n) {
  auto* c = static_cast<Context*>(h);
  const off_t at = ftello(c->file);
  const std::size_t got = std::fread(buf, 1, static_cast<std::size_t>(n), c->file);
  if (at >= 0)
    set_frame_heights(c->frame_heights, static_cast<std::uint64_t>(at), static_cast<std::uint8_t*>(buf), got);
  return static_cast<tmsize_t>(got);
}
tmsize_t write_proc(thandle_t, void*, tmsize_t) { return 0; }
toff_t seek_proc(thandle_t h, toff_t off, int whence) {
  auto* c = static_cast<Context*>(h);
  if (off > static_cast<toff_t>(INT64_MAX)) return static_cast<toff_t>(-1);
  if (fseeko(c->file, static_cast<off_t>(off), whence) != 0) return static_cast<toff_t>(-1);
  return static_cast<toff_t>(ftello(c->file));
}
int close_proc(thandle_t) { return 0; }
toff_t size_proc(thandle_t h) {
  auto* c = static_cast<Context*>(h);
  const off_t at = ftello(c->file);
  fseeko(c->file, 0, SEEK_END);
  const off_t end = ftello(c->file);
  fseeko(c->file, at, SEEK_SET);
  return end < 0 ? 0 : static_cast<toff_t>(end);
}
int map_proc(thandle_t, void**, toff_t*) { return 0; }
void unmap_proc(thandle_t, void*, toff_t) {}

int on_error(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  auto* c = static_cast<Context*>(user);
  char text[512];
  std::vsnprintf(text, sizeof text, fmt, ap);
  if (c->error.empty()) c->error = module && *module ? std::string(module) + ": " + text : std::string(text);
  ++c->errors;
  return 1;
}

// libjpeg reports JPEG data that ends before the picture is complete only as a warning, and
// libtiff passes it on as one: the missing rows would come out grey. New-style JPEG strips run
// out of data ("Premature end of JPEG file"); old-style JPEG meets the end marker libtiff adds
// ("... premature end of data segment"). libjpeg passes on only the first warning of an image
// (libtiff's two codecs name it differently), so once it passed on any, the strips are read
// again with every warning seen.
int on_warning(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  auto* c = static_cast<Context*>(user);
  char text[512];
  std::vsnprintf(text, sizeof text, fmt, ap);
  const std::string_view said(text);
  const bool ended = said == "Premature end of JPEG file" || said == "Corrupt JPEG data: premature end of data segment";
  if (ended && c->cut_short.empty()) c->cut_short = text;
  if (module && (std::string_view(module) == "JPEGLib" || std::string_view(module) == "LibJpeg")) c->jpeg_warned = true;
  return 1;
}

struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};

struct Layout {
  std::uint32_t width = 0, height = 0;
  std::uint16_t spp = 1, bps = 1, format = SAMPLEFORMAT_UINT, photometric = 0, planar = PLANARCONFIG_CONTIG,
                compression = COMPRESSION_NONE;
};

// Grey or RGB, interleaved or in separate planes, 8/16-bit unsigned, 16-bit signed or 32-bit
// float: read as stored, at full depth.
bool is_direct(const Layout& l) {
  const bool depth = (l.format == SAMPLEFORMAT_UINT && (l.bps == 8 || l.bps == 16)) ||
                     (l.format == SAMPLEFORMAT_INT && l.bps == 16) || (l.format == SAMPLEFORMAT_IEEEFP && l.bps == 32);
  const bool model = (l.photometric == PHOTOMETRIC_RGB && l.spp >= 3) ||
                     (l.photometric == PHOTOMETRIC_MINISBLACK && l.spp >= 1);
  const bool planes = l.planar == PLANARCONFIG_CONTIG || l.planar == PLANARCONFIG_SEPARATE;
  return depth && model && planes && l.compression != COMPRESSION_OJPEG;
}

// Signed samples in a layout that is not read directly: the RGBA reader would take them for
// unsigned ones at 8 bits, so they are refused.
std::optional<std::string> unreadable_signed(const Layout& l) {
  if (l.format != SAMPLEFORMAT_INT) return std::nullopt;
  return fmt::format("TIFF images with {}-bit signed samples are supported only as grey or RGB", l.bps);
}

// Signed samples: black at 0 as for unsigned ones, negative values clamped to black, and
// 0..32767 spread over 0..65535.
void signed_to_unsigned(lq::Samples16& samples) {
  lq::par::for_chunks(samples.size(), 1 << 16, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) {
      const auto v = static_cast<std::int16_t>(samples[i]);
      samples[i] = v <= 0 ? 0 : static_cast<std::uint16_t>((std::uint32_t(v) * 65535u + 16383u) / 32767u);
    }
  });
}

// Every strip or tile of the image must lie within the file. libtiff reads an uncompressed strip
// from its offset whatever its byte count says, so a strip without data (offset and count 0, or
// past the end of a table shorter than the image needs, which libtiff fills with zeros) would
// give the file's header as pixels.
std::optional<std::string> missing_data(TIFF* tif, Context& ctx) {
  const std::uint64_t file_size = size_proc(&ctx);
  const std::uint32_t count = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t offset = TIFFGetStrileOffset(tif, i), bytes = TIFFGetStrileByteCount(tif, i);
    if (offset == 0 || bytes == 0) return "Part of the TIFF image data is missing";
    if (offset > file_size || bytes > file_size - offset)
      return "Part of the TIFF image data lies beyond the end of the file";
  }
  return std::nullopt;
}

std::uint8_t* sample_bytes(RawImage& img) {
  switch (img.kind) {
    case RawImage::Kind::U8: return img.u8.data();
    case RawImage::Kind::U16: return reinterpret_cast<std::uint8_t*>(img.u16.data());
    default: return reinterpret_cast<std::uint8_t*>(img.f32.data());
  }
}

std::expected<void, std::string> read_direct(TIFF* tif, const Layout& l, RawImage& img, Context& ctx) {
  const std::size_t bytes = l.bps / 8;
  const bool separate = l.planar == PLANARCONFIG_SEPARATE;
  // Separate planes: only the grey or the red, green and blue planes are kept.
  const std::size_t channels = separate ? (l.photometric == PHOTOMETRIC_RGB ? 3 : 1) : l.spp;
  const std::size_t stored = separate ? 1 : l.spp;  // samples per pixel in one strip or tile
  if (!within_decode_limit(l.width, l.height, channels, bytes)) return std::unexpected(kMemoryLimitText);
  if (auto missing = missing_data(tif, ctx)) return std::unexpected(*missing);
  img.width = l.width;
  img.height = l.height;
  img.channels = channels;
  img.grey = l.photometric == PHOTOMETRIC_MINISBLACK;
  const std::size_t total = img.width * img.height * img.channels;
  if (l.format == SAMPLEFORMAT_IEEEFP) img.kind = RawImage::Kind::F32, img.f32.resize(total);
  else if (bytes == 2) img.kind = RawImage::Kind::U16, img.u16.resize(total);
  else img.kind = RawImage::Kind::U8, img.u8.resize(total);
  std::uint8_t* out = sample_bytes(img);
  // The picture starts as zero samples, cleared on the pool's threads as its pages are first
  // touched: an interleaved strip is read straight into its own rows of it, which no other strip
  // is read into.
  lq::par::for_chunks(total * bytes, std::size_t{1} << 20,
                      [&](std::size_t b, std::size_t e) { std::memset(out + b, 0, e - b); });
  const std::size_t pixel_bytes = channels * bytes;
  const std::size_t row_bytes = img.width * pixel_bytes;
  PieceReader pieces(tif, static_cast<std::uint32_t>(stored), static_cast<std::uint32_t>(bytes));
  auto fail = [&]() {
    return std::unexpected(ctx.error.empty() ? std::string("Cannot decode the TIFF image data") : ctx.error);
  };
  // `rows` rows of `cols` pixels of one plane's (or all interleaved) samples, `src_row` bytes
  // apart, into the picture at (x, y).
  auto place = [&](const std::uint8_t* src, std::size_t src_row, std::uint32_t x, std::uint32_t y, std::uint32_t cols,
                   std::uint32_t rows, std::size_t plane) {
    for (std::uint32_t r = 0; r < rows; ++r) {
      std::uint8_t* dst = out + (std::size_t{y} + r) * row_bytes + std::size_t{x} * pixel_bytes;
      const std::uint8_t* s = src + r * src_row;
      if (!separate) {
        std::memcpy(dst, s, std::size_t{cols} * pixel_bytes);
        continue;
      }
      for (std::uint32_t c = 0; c < cols; ++c) std::memcpy(dst + c * pixel_bytes + plane * bytes, s + c * bytes, bytes);
    }
  };

  if (!TIFFIsTiled(tif)) {
    std::uint32_t rows_per_strip = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
    rows_per_strip = std::clamp<std::uint32_t>(rows_per_strip, 1, l.height);
    const std::size_t strip_row = std::size_t{l.width} * stored * bytes;
    // Interleaved strips go straight into the picture; a plane's strip goes through a buffer.
    std::vector<std::uint8_t> strip(separate ? strip_row * rows_per_strip : 0);
    for (std::size_t plane = 0; plane < (separate ? channels : 1); ++plane) {
      for (std::uint32_t y = 0; y < l.height; y += rows_per_strip) {
        const std::uint32_t n = std::min(rows_per_strip, l.height - y);
        const tstrip_t index = TIFFComputeStrip(tif, y, static_cast<tsample_t>(plane));
        std::uint8_t* into = separate ? strip.data() : out + std::size_t{y} * row_bytes;
        if (!pieces.read(index, {into, n * strip_row}, strip_row, l.width, !separate)) return fail();
        if (separate) place(strip.data(), strip_row, 0, y, l.width, n, plane);
      }
    }
    return {};
  }
  std::uint32_t tw = 0, th = 0;
  TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
  TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
  if (tw == 0 || th == 0 || !within_decode_limit(tw, th, stored, bytes)) return std::unexpected(kMemoryLimitText);
  const tmsize_t tile_size = TIFFTileSize(tif);
  if (tile_size <= 0) return fail();
  std::vector<std::uint8_t> tile(static_cast<std::size_t>(tile_size));
  const std::size_t tile_row = std::size_t{tw} * stored * bytes;
  if (tile.size() < tile_row * th) return fail();
  for (std::size_t plane = 0; plane < (separate ? channels : 1); ++plane) {
    for (std::uint32_t ty = 0; ty < l.height; ty += th) {
      for (std::uint32_t tx = 0; tx < l.width; tx += tw) {
        const ttile_t index = TIFFComputeTile(tif, tx, ty, 0, static_cast<tsample_t>(plane));
        if (!pieces.read(index, {tile.data(), tile_row * th}, tile_row, tw, false)) return fail();
        place(tile.data(), tile_row, tx, ty, std::min(tw, l.width - tx), std::min(th, l.height - ty), plane);
      }
    }
  }
  return {};
}

// The colour of a pixel whose samples are all zero, as the RGBA reader shows it.
std::uint32_t zero_pixel(TIFFRGBAImage& rgba) {
  std::uint8_t zeros[64] = {};
  std::uint32_t pixels[64] = {};
  if (rgba.isContig) rgba.put.contig(&rgba, pixels, 0, 0, 1, 1, 0, 0, zeros);
  else rgba.put.separate(&rgba, pixels, 0, 0, 1, 1, 0, 0, zeros, zeros, zeros, zeros);
  return pixels[0];
}

// Whether libdeflate may have stopped short of the deflate strip or tile just read into `piece`
// (`w` by `h` pixels): its last pixel, which the last bytes of the data make, is what no data
// makes, the zero samples' colour or, with a predictor summing the samples along the row, the
// pixel before it. Such a piece is read again through zlib, which decodes it as far as its data
// goes (where libdeflate read it, zlib reads it too; a piece it fails stays libdeflate's).
bool may_have_stopped_short(const std::uint32_t* piece, std::uint32_t w, std::uint32_t h, std::uint32_t zero,
                            bool predictor) {
  const std::uint32_t* last = piece + std::size_t{h} * w - 1;
  return *last == zero || (predictor && w > 1 && *last == last[-1]);
}

// libtiff's RGBA reader decodes every strip or tile of one reading into one buffer, which it
// clears only when it makes it: a strip or tile left in part unwritten (a smaller JPEG frame, fax
// data that codes fewer rows) would show there what an earlier one held. The picture is read a
// strip or tile at a time, each by a reading of its own into a buffer libtiff makes and clears
// for it. Columns beyond a narrower WebP picture, which libtiff copies from memory of its own,
// are the zero samples' colour. Uncompressed data is the exception: libtiff copies every strip
// after a reading's first from the file whole, at its full size from its offset (on into the next
// bytes where its byte count is short), or fails, so it is read in one reading as it always was;
// read one by one, each strip would be held to its byte count and files that open refused.
bool read_rgba_by_pieces(TIFF* tif, TIFFRGBAImage& rgba, const Layout& l, std::vector<std::uint32_t>& raster,
                         Context& ctx) {
  const bool tiled = TIFFIsTiled(tif);
  std::uint32_t piece_width = l.width, piece_height = 0;
  if (tiled) {
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &piece_width);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &piece_height);
  } else {
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &piece_height);
  }
  piece_width = std::clamp<std::uint32_t>(piece_width, 1, l.width);
  piece_height = std::clamp<std::uint32_t>(piece_height, 1, l.height);
  const bool webp = l.compression == COMPRESSION_WEBP && rgba.isContig;
  const bool deflate = is_deflate(l.compression);
  std::uint16_t predictor = PREDICTOR_NONE;
  if (deflate) TIFFGetField(tif, TIFFTAG_PREDICTOR, &predictor);
  const std::uint32_t zero = deflate || webp ? zero_pixel(rgba) : 0;
  // A tile goes through a raster of its own; a strip, as wide as the picture, straight into place.
  std::vector<std::uint32_t> tile(tiled ? std::size_t{piece_width} * piece_height : 0);
  for (std::uint32_t y = 0; y < l.height; y += piece_height)
    for (std::uint32_t x = 0; x < l.width; x += piece_width) {
      const std::uint32_t w = std::min(piece_width, l.width - x), h = std::min(piece_height, l.height - y);
      std::uint32_t* into = tiled ? tile.data() : raster.data() + std::size_t{y} * l.width;
      rgba.row_offset = static_cast<int>(y);
      rgba.col_offset = static_cast<int>(x);
      if (!TIFFRGBAImageGet(&rgba, into, w, h)) return false;
      if (deflate && may_have_stopped_short(into, w, h, zero, predictor != PREDICTOR_NONE)) {
        const std::string error = ctx.error;
        const std::size_t errors = ctx.errors;
        decode_deflate_through_zlib(tif, true);
        const bool whole = TIFFRGBAImageGet(&rgba, into, w, h) != 0;
        decode_deflate_through_zlib(tif, false);
        if (!whole) {
          ctx.error = error, ctx.errors = errors;
          if (!TIFFRGBAImageGet(&rgba, into, w, h)) return false;
        }
      }
      const auto coded = webp ? webp_width(tif, tiled ? TIFFComputeTile(tif, x, y, 0, 0) : TIFFComputeStrip(tif, y, 0))
                              : std::nullopt;
      if (coded && *coded < w) {
        for (std::uint32_t r = 0; r < h; ++r)
          std::fill(into + std::size_t{r} * w + *coded, into + std::size_t{r + 1} * w, zero);
      }
      for (std::uint32_t r = 0; tiled && r < h; ++r)
        std::copy_n(tile.data() + std::size_t{r} * w, w, raster.data() + (std::size_t{y} + r) * l.width + x);
    }
  return true;
}

std::expected<void, std::string> read_rgba(TIFF* tif, const Layout& l, std::uint16_t orientation, RawImage& img,
                                           Context& ctx) {
  char emsg[1024] = "";
  if (!TIFFRGBAImageOK(tif, emsg)) return std::unexpected(std::string(emsg));
  if (!within_decode_limit(l.width, l.height, 4, 1)) return std::unexpected(kMemoryLimitText);
  if (auto missing = missing_data(tif, ctx)) return std::unexpected(*missing);
  TIFFRGBAImage rgba;
  // Stop at the first strip or tile that cannot be read, rather than keep what the buffer held.
  if (!TIFFRGBAImageBegin(&rgba, tif, 1, emsg)) return std::unexpected(std::string(emsg));
  rgba.req_orientation = orientation;  // rows as stored; the caller turns them upright
  std::vector<std::uint32_t> raster(std::size_t{l.width} * l.height);
  const std::size_t errors_before = ctx.errors;
  const bool ok = l.compression == COMPRESSION_NONE ? TIFFRGBAImageGet(&rgba, raster.data(), l.width, l.height) != 0
                                                    : read_rgba_by_pieces(tif, rgba, l, raster, ctx);
  TIFFRGBAImageEnd(&rgba);
  if (!ok || ctx.errors != errors_before)
    return std::unexpected(ctx.error.empty() ? std::string("Cannot decode the TIFF image data") : ctx.error);
  img.width = l.width;
  img.height = l.height;
  img.channels = 4;
  img.kind = RawImage::Kind::U8;
  img.u8.resize(raster.size() * 4);
  for (std::size_t i = 0; i < raster.size(); ++i) {
    img.u8[4 * i] = static_cast<std::uint8_t>(TIFFGetR(raster[i]));
    img.u8[4 * i + 1] = static_cast<std::uint8_t>(TIFFGetG(raster[i]));
    img.u8[4 * i + 2] = static_cast<std::uint8_t>(TIFFGetB(raster[i]));
    img.u8[4 * i + 3] = static_cast<std::uint8_t>(TIFFGetA(raster[i]));
  }
  return {};
}

}  // namespace

std::expected<DecodedFile, std::string> decode_tiff(std::FILE* file) {
  Context ctx{file, {}, 0, {}, false, {}};
  std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> opts(TIFFOpenOptionsAlloc(), TIFFOpenOptionsFree);
  if (!opts) return std::unexpected("out of memory");
  TIFFOpenOptionsSetMaxSingleMemAlloc(opts.get(), static_cast<tmsize_t>(kDecodeMemoryLimit));
  TIFFOpenOptionsSetErrorHandlerExtR(opts.get(), on_error, &ctx);
  TIFFOpenOptionsSetWarningHandlerExtR(opts.get(), on_warning, &ctx);
  std::unique_ptr<TIFF, TiffCloser> tif(TIFFClientOpenExt("photo", "rm", &ctx, read_proc, write_proc, seek_proc,
                                                          close_proc, size_proc, map_proc, unmap_proc, opts.get()));
  if (!tif) return std::unexpected(ctx.error.empty() ? std::string("Not a TIFF file") : ctx.error);

  DecodedFile out;
  std::uint32_t icc_len = 0;
  void* icc = nullptr;
  if (TIFFGetField(tif.get(), TIFFTAG_ICCPROFILE, &icc_len, &icc) && icc) {
    auto* p = static_cast<const std::uint8_t*>(icc);
    out.icc.emplace(p, p + icc_len);
  }
  std::uint16_t orientation = ORIENTATION_TOPLEFT;
  if (TIFFGetField(tif.get(), TIFFTAG_ORIENTATION, &orientation)) out.orientation = orientation;

  Layout l;
  if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &l.width) ||
      !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &l.height) || l.width == 0 || l.height == 0)
    return std::unexpected(ctx.error.empty() ? std::string("The TIFF image has no size") : ctx.error);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &l.spp);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &l.bps);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLEFORMAT, &l.format);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &l.planar);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_COMPRESSION, &l.compression);
  if (!TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &l.photometric)) l.photometric = 0xFFFF;

  if (!is_direct(l))
    if (auto refused = unreadable_signed(l)) return std::unexpected(*refused);
  if (l.compression == COMPRESSION_JPEG) ctx.frame_heights = jpeg_frame_heights(tif.get());
  auto done = is_direct(l) ? read_direct(tif.get(), l, out.image, ctx)
                           : read_rgba(tif.get(), l, std::clamp<std::uint16_t>(orientation, 1, 8), out.image, ctx);
  if (!done) return std::unexpected(done.error());
  if (!ctx.cut_short.empty()) return std::unexpected(ctx.cut_short);
  if (ctx.jpeg_warned && (l.compression == COMPRESSION_JPEG || l.compression == COMPRESSION_OJPEG))
    if (auto cut = jpeg_strip_cut_short(tif.get())) return std::unexpected(*cut);
  if (l.format == SAMPLEFORMAT_INT) signed_to_unsigned(out.image.u16);
  return out;
}

}  // namespace lq::app::detail

// TIFF decoding through libtiff: the ICC profile (tag 34675) and Orientation (274), then
// 8/16-bit (signed 16-bit too) or floating-point grey and RGB samples, interleaved or in separate
// planes, read strip by strip or tile by tile; any other unsigned layout (palette, CMYK, YCbCr,
// small depths) as 8-bit RGBA by libtiff's RGBA conversion; other signed layouts are refused.
// A JPEG-compressed strip is decoded as libtiff decodes it, but for a last strip whose frame
// declares more rows than it holds: that one is decoded as the strip of the rows the picture uses.
// Both read every strip or tile, and every plane of it, as a piece (tiff_pieces.h): what a damaged
// file holds no data for is zero samples, never what the memory held or another strip, in every
// coding; the RGBA path then converts the pieces' colour as libtiff's RGBA reader does.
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
  LibtiffReports reports;                  // libtiff's errors, and JPEG frames coding less than their piece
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
  if (c->reports.error.empty())
    c->reports.error = module && *module ? std::string(module) + ": " + text : std::string(text);
  ++c->reports.errors;
  return 1;
}

// libjpeg reports JPEG data that ends before the picture is complete only as a warning, and
// libtiff passes it on as one: the missing rows would come out grey. New-style JPEG strips run
// out of data ("Premature end of JPEG file"); old-style JPEG meets the end marker libtiff adds
// ("... premature end of data segment"). libjpeg passes on only the first warning of an image
// (libtiff's two codecs name it differently), so once it passed on any, the strips are read
// again with every warning seen. A JPEG frame coding fewer rows or columns than its strip or tile
// is noted, so that the piece is read again into cleared memory.
int on_warning(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  auto* c = static_cast<Context*>(user);
  if (is_short_frame_warning(fmt)) ++c->reports.short_frames;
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

std::unexpected<std::string> cannot_decode(const Context& ctx) {
  return std::unexpected(ctx.reports.error.empty() ? std::string("Cannot decode the TIFF image data")
                                                   : ctx.reports.error);
}

// The strips or tiles of the picture: `width` by `height` pixels a piece (a strip as wide as the
// picture), as libtiff's tags give them.
struct Pieces {
  bool tiled;
  std::uint32_t width, height;
};

Pieces pieces_of(TIFF* tif, const Layout& l) {
  Pieces p{TIFFIsTiled(tif) != 0, l.width, 0};
  if (p.tiled) {
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &p.width);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &p.height);
  } else {
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &p.height);
    p.height = std::clamp<std::uint32_t>(p.height, 1, l.height);
  }
  return p;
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
  // Every sample is written: a piece's own rows of it, or from a piece read into a buffer.
  const std::size_t total = img.width * img.height * img.channels;
  if (l.format == SAMPLEFORMAT_IEEEFP) img.kind = RawImage::Kind::F32, img.f32.resize(total);
  else if (bytes == 2) img.kind = RawImage::Kind::U16, img.u16 = sample_buffer(total);
  else img.kind = RawImage::Kind::U8, img.u8.resize(total);
  std::uint8_t* out = sample_bytes(img);
  const std::size_t pixel_bytes = channels * bytes;
  const std::size_t row_bytes = img.width * pixel_bytes;
  PieceReader reader(tif, ctx.reports, static_cast<std::uint32_t>(stored), static_cast<std::uint32_t>(bytes));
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

  const Pieces p = pieces_of(tif, l);
  if (!p.tiled) {
    const std::size_t strip_row = std::size_t{l.width} * stored * bytes;
    // Interleaved strips are read straight into their rows of the picture; a plane's strip goes
    // through a buffer.
    std::vector<std::uint8_t> strip(separate ? strip_row * p.height : 0);
    for (std::size_t plane = 0; plane < (separate ? channels : 1); ++plane) {
      for (std::uint32_t y = 0; y < l.height; y += p.height) {
        const std::uint32_t n = std::min(p.height, l.height - y);
        const tstrip_t index = TIFFComputeStrip(tif, y, static_cast<tsample_t>(plane));
        std::uint8_t* into = separate ? strip.data() : out + std::size_t{y} * row_bytes;
        if (!reader.read(index, {into, n * strip_row}, strip_row)) return cannot_decode(ctx);
        if (separate) place(strip.data(), strip_row, 0, y, l.width, n, plane);
      }
    }
    return {};
  }
  if (p.width == 0 || p.height == 0 || !within_decode_limit(p.width, p.height, stored, bytes))
    return std::unexpected(kMemoryLimitText);
  const tmsize_t tile_size = TIFFTileSize(tif);
  if (tile_size <= 0) return cannot_decode(ctx);
  std::vector<std::uint8_t> tile(static_cast<std::size_t>(tile_size));
  const std::size_t tile_row = std::size_t{p.width} * stored * bytes;
  if (tile.size() < tile_row * p.height) return cannot_decode(ctx);
  for (std::size_t plane = 0; plane < (separate ? channels : 1); ++plane) {
    for (std::uint32_t ty = 0; ty < l.height; ty += p.height) {
      for (std::uint32_t tx = 0; tx < l.width; tx += p.width) {
        const ttile_t index = TIFFComputeTile(tif, tx, ty, 0, static_cast<tsample_t>(plane));
        if (!reader.read(index, {tile.data(), tile_row * p.height}, tile_row)) return cannot_decode(ctx);
        place(tile.data(), tile_row, tx, ty, std::min(p.width, l.width - tx), std::min(p.height, l.height - ty), plane);
      }
    }
  }
  return {};
}

// The planes whose pieces libtiff's conversion of separate planes takes, as its own reader reads
// them: the grey (min-is-white, min-is-black, palette) or the three colour planes, then the plane
// after them where it takes a fourth (alpha, or CMYK's black).
std::vector<tsample_t> converted_planes(const TIFFRGBAImage& rgba) {
  if (rgba.isContig) return {0};
  const bool grey = rgba.photometric == PHOTOMETRIC_MINISWHITE || rgba.photometric == PHOTOMETRIC_MINISBLACK ||
                    rgba.photometric == PHOTOMETRIC_PALETTE;
  std::vector<tsample_t> planes = grey ? std::vector<tsample_t>{0} : std::vector<tsample_t>{0, 1, 2};
  if (rgba.alpha) planes.push_back(static_cast<tsample_t>(planes.size()));
  return planes;
}

// Every strip or tile (each plane of it) read as a piece by the reader of pieces, then turned into
// RGBA pixels by the conversion libtiff's RGBA reader chose for the layout (palette, min-is-white,
// CMYK, YCbCr, small depths...), put in its place in the raster, rows as stored. As libtiff's own
// reader does, the first strip is held to its byte count and the later ones are read at their full
// size from their offsets.
bool read_rgba_pieces(TIFF* tif, TIFFRGBAImage& rgba, const Layout& l, std::vector<std::uint32_t>& raster,
                      Context& ctx) {
  const Pieces p = pieces_of(tif, l);
  if (p.width == 0 || p.height == 0) return false;
  const std::vector<tsample_t> planes = converted_planes(rgba);
  const tmsize_t piece_size = p.tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
  const tmsize_t row_size = p.tiled ? TIFFTileRowSize(tif) : TIFFScanlineSize(tif);
  if (piece_size <= 0 || row_size <= 0 ||
      !within_decode_limit(static_cast<std::uint64_t>(piece_size), planes.size(), 1, 1))
    return false;
  const auto size = static_cast<std::size_t>(piece_size);
  std::vector<std::uint8_t> buffer(size * planes.size());
  PieceReader reader(tif, ctx.reports, rgba.isContig ? rgba.samplesperpixel : 1, rgba.bitspersample / 8);
  bool first = true;
  for (std::uint32_t y = 0; y < l.height; y += p.height)
    for (std::uint32_t x = 0; x < l.width; x += p.width) {
      const std::uint32_t w = std::min(p.width, l.width - x), h = std::min(p.height, l.height - y);
      const tmsize_t bytes = p.tiled ? piece_size : TIFFVStripSize(tif, h);
      if (bytes <= 0 || static_cast<std::size_t>(bytes) > size) return false;
      for (std::size_t k = 0; k < planes.size(); ++k) {
        const std::uint32_t index = p.tiled ? TIFFComputeTile(tif, x, y, 0, planes[k])
                                            : TIFFComputeStrip(tif, y, planes[k]);
        const std::span<std::uint8_t> into(buffer.data() + k * size, static_cast<std::size_t>(bytes));
        if (!reader.read(index, into, static_cast<std::size_t>(row_size), first && k == 0)) return false;
      }
      first = false;
      std::uint32_t* to = raster.data() + std::size_t{y} * l.width + x;
      const auto from_skew = static_cast<std::int32_t>(p.width - w), to_skew = static_cast<std::int32_t>(l.width - w);
      if (rgba.isContig) {
        rgba.put.contig(&rgba, to, x, y, w, h, from_skew, to_skew, buffer.data());
        continue;
      }
      std::uint8_t* p0 = buffer.data();
      std::uint8_t* p1 = planes.size() > 2 ? p0 + size : p0;
      std::uint8_t* p2 = planes.size() > 2 ? p0 + 2 * size : p0;
      std::uint8_t* pa = rgba.alpha ? p0 + (planes.size() - 1) * size : nullptr;
      rgba.put.separate(&rgba, to, x, y, w, h, from_skew, to_skew, p0, p1, p2, pa);
    }
  return true;
}

std::expected<void, std::string> read_rgba(TIFF* tif, const Layout& l, RawImage& img, Context& ctx) {
  char emsg[1024] = "";
  if (!TIFFRGBAImageOK(tif, emsg)) return std::unexpected(std::string(emsg));
  if (!within_decode_limit(l.width, l.height, 4, 1)) return std::unexpected(kMemoryLimitText);
  if (auto missing = missing_data(tif, ctx)) return std::unexpected(*missing);
  TIFFRGBAImage rgba;
  if (!TIFFRGBAImageBegin(&rgba, tif, 1, emsg)) return std::unexpected(std::string(emsg));
  std::vector<std::uint32_t> raster(std::size_t{l.width} * l.height);
  const std::size_t errors_before = ctx.reports.errors;
  const bool ok = read_rgba_pieces(tif, rgba, l, raster, ctx);
  TIFFRGBAImageEnd(&rgba);
  if (!ok || ctx.reports.errors != errors_before) return cannot_decode(ctx);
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
  Context ctx{file, {}, {}, false, {}};
  std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> opts(TIFFOpenOptionsAlloc(), TIFFOpenOptionsFree);
  if (!opts) return std::unexpected("out of memory");
  TIFFOpenOptionsSetMaxSingleMemAlloc(opts.get(), static_cast<tmsize_t>(kDecodeMemoryLimit));
  TIFFOpenOptionsSetErrorHandlerExtR(opts.get(), on_error, &ctx);
  TIFFOpenOptionsSetWarningHandlerExtR(opts.get(), on_warning, &ctx);
  std::unique_ptr<TIFF, TiffCloser> tif(TIFFClientOpenExt("photo", "rm", &ctx, read_proc, write_proc, seek_proc,
                                                          close_proc, size_proc, map_proc, unmap_proc, opts.get()));
  if (!tif) return std::unexpected(ctx.reports.error.empty() ? std::string("Not a TIFF file") : ctx.reports.error);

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
    return std::unexpected(ctx.reports.error.empty() ? std::string("The TIFF image has no size") : ctx.reports.error);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &l.spp);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &l.bps);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLEFORMAT, &l.format);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &l.planar);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_COMPRESSION, &l.compression);
  if (!TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &l.photometric)) l.photometric = 0xFFFF;

  if (!is_direct(l))
    if (auto refused = unreadable_signed(l)) return std::unexpected(*refused);
  if (l.compression == COMPRESSION_JPEG) ctx.frame_heights = jpeg_frame_heights(tif.get());
  auto done = is_direct(l) ? read_direct(tif.get(), l, out.image, ctx) : read_rgba(tif.get(), l, out.image, ctx);
  if (!done) return std::unexpected(done.error());
  if (!ctx.cut_short.empty()) return std::unexpected(ctx.cut_short);
  if (ctx.jpeg_warned && (l.compression == COMPRESSION_JPEG || l.compression == COMPRESSION_OJPEG))
    if (auto cut = jpeg_strip_cut_short(tif.get())) return std::unexpected(*cut);
  if (l.format == SAMPLEFORMAT_INT) signed_to_unsigned(out.image.u16);
  return out;
}

}  // namespace lq::app::detail

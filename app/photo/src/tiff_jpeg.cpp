// JPEG-compressed TIFF strips and tiles read through once more with every libjpeg warning seen:
// each strip's compressed data after the file's shared tables, decoded at an eighth of its size
// (all of its coded data is read, little is computed), stopping at the first sign that it ended
// early.
#include "tiff_jpeg.h"

#include <cstdint>
#include <memory>
#include <vector>

// clang-format off
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include "jpeg_errors.h"
#include "lq/app/photo.h"

namespace lq::app::detail {
namespace {

// Everything that changes after setjmp lives here, behind a pointer that does not.
struct Reading {
  jpeg_decompress_struct cinfo{};
  JpegErrors err{};  // every warning comes there, not only the first of a strip
  jpeg_source_mgr src{};
  std::vector<std::uint8_t> strip;
  std::vector<JSAMPLE> row;
  bool created = false;
};

void init_source(j_decompress_ptr) {}
void term_source(j_decompress_ptr) {}

// The data ran out: as libtiff does, warn and end the stream with an end marker.
boolean fill_input_buffer(j_decompress_ptr c) {
  static const JOCTET end_marker[2] = {0xFF, JPEG_EOI};
  WARNMS(c, JWRN_JPEG_EOF);
  c->src->next_input_byte = end_marker;
  c->src->bytes_in_buffer = sizeof end_marker;
  return TRUE;
}

void skip_input_data(j_decompress_ptr c, long n) {
  if (n <= 0) return;
  if (static_cast<unsigned long>(n) > c->src->bytes_in_buffer) {
    fill_input_buffer(c);
    return;
  }
  c->src->next_input_byte += n;
  c->src->bytes_in_buffer -= static_cast<std::size_t>(n);
}

void feed(Reading* r, const std::uint8_t* data, std::size_t size) {
  r->src.next_input_byte = data;
  r->src.bytes_in_buffer = size;
}

// One strip's stream, read through to its end marker.
void read_strip(Reading* r) {
  jpeg_decompress_struct& ci = r->cinfo;
  feed(r, r->strip.data(), r->strip.size());
  jpeg_read_header(&ci, TRUE);
  // No colour conversion, the smallest scale, the quickest transform: only the reading counts.
  ci.jpeg_color_space = JCS_UNKNOWN;
  ci.out_color_space = JCS_UNKNOWN;
  ci.scale_num = 1;
  ci.scale_denom = 8;
  ci.dct_method = JDCT_IFAST;
  ci.do_fancy_upsampling = FALSE;
  jpeg_start_decompress(&ci);
  r->row.resize(std::size_t{ci.output_width} * static_cast<std::size_t>(ci.output_components));
  JSAMPROW row = r->row.data();
  while (ci.output_scanline < ci.output_height) jpeg_read_scanlines(&ci, &row, 1);
  jpeg_finish_decompress(&ci);
}

bool read_strips(Reading* r, TIFF* tif) {
  jpeg_decompress_struct& ci = r->cinfo;
  ci.err = use_jpeg_errors(r->err);
  if (setjmp(r->err.jump)) return false;
  jpeg_create_decompress(&ci);
  r->created = true;
  ci.mem->max_memory_to_use = static_cast<long>(kDecodeMemoryLimit);
  r->src.init_source = init_source;
  r->src.fill_input_buffer = fill_input_buffer;
  r->src.skip_input_data = skip_input_data;
  r->src.resync_to_restart = jpeg_resync_to_restart;
  r->src.term_source = term_source;
  ci.src = &r->src;

  // The tables the strips share, kept by the decompressor from one strip to the next.
  std::uint32_t tables_size = 0;
  void* tables = nullptr;
  if (TIFFGetField(tif, TIFFTAG_JPEGTABLES, &tables_size, &tables) && tables && tables_size > 0) {
    feed(r, static_cast<const std::uint8_t*>(tables), tables_size);
    jpeg_read_header(&ci, FALSE);
  }
  const bool tiled = TIFFIsTiled(tif);
  const std::uint32_t count = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  for (std::uint32_t i = 0; i < count; ++i) {
    // The caller has checked that every strip lies within the file.
    r->strip.resize(static_cast<std::size_t>(TIFFGetStrileByteCount(tif, i)));
    const auto size = static_cast<tmsize_t>(r->strip.size());
    const tmsize_t got = tiled ? TIFFReadRawTile(tif, i, r->strip.data(), size)
                               : TIFFReadRawStrip(tif, i, r->strip.data(), size);
    if (got < 0) {
      std::snprintf(r->err.message, sizeof r->err.message, "Cannot decode the TIFF image data");
      return false;
    }
    r->strip.resize(static_cast<std::size_t>(got));
    read_strip(r);
  }
  return true;
}

}  // namespace

std::optional<std::string> jpeg_strip_cut_short(TIFF* tif) {
  auto r = std::make_unique<Reading>();
  const bool whole = read_strips(r.get(), tif);
  if (r->created) jpeg_destroy_decompress(&r->cinfo);
  if (whole) return std::nullopt;
  return std::string(r->err.message);
}

}  // namespace lq::app::detail

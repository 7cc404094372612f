// JPEG-compressed TIFF strips and tiles read through once more with every libjpeg warning seen,
// decoded at an eighth of their size (the coded data of every row the picture uses is read, little
// is computed), stopping at the first sign that the data ended early. New-style strips are each a
// stream after the file's shared tables; old-style ones are read as the one stream libtiff makes
// of them. Also the frame headers of new-style strips that declare more rows than the picture
// uses of them, and whether such a strip holds what libtiff reads of it as it stands.
#include "tiff_jpeg.h"

#include <algorithm>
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

// A piece of an old-style stream: bytes of the file, or, when `own` holds any, markers of
// libtiff's own.
struct Piece {
  std::vector<std::uint8_t> own;
  std::uint64_t offset = 0, size = 0;
};

constexpr std::size_t kChunk = 1 << 16;  // old-style data is read from the file this much at a time

// Everything that changes after setjmp lives here, behind a pointer that does not.
struct Reading {
  jpeg_decompress_struct cinfo{};
  JpegErrors err{};  // every warning comes there, not only the first of a strip
  jpeg_source_mgr src{};
  std::vector<std::uint8_t> strip;
  std::vector<JSAMPLE> row;
  bool created = false;
  bool ran_out = false, extraneous = false;  // what note_message saw
  // An old-style stream: its pieces, the next one, and what is left of the file piece being read.
  TIFF* tif = nullptr;
  std::vector<Piece> pieces;
  std::size_t next = 0;
  std::uint64_t at = 0, left = 0;

  Reading() = default;
  Reading(const Reading&) = delete;
  Reading& operator=(const Reading&) = delete;
  ~Reading() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
};

// Data that ends early: libjpeg's warning that it ran out, or, where an end marker follows the
// data as libtiff adds one to old-style strips, that it met the marker too soon. As when libtiff
// passes either on, the read ends there.
void on_message(j_common_ptr c, int level) {
  if (level < 0 && (c->err->msg_code == JWRN_JPEG_EOF || c->err->msg_code == JWRN_HIT_MARKER)) end_jpeg_read(c);
}

// Every warning let pass, the data running out and bytes passed over before a marker noted.
void note_message(j_common_ptr c, int level) {
  if (level >= 0) return;
  auto* r = static_cast<Reading*>(c->client_data);
  if (c->err->msg_code == JWRN_JPEG_EOF || c->err->msg_code == JWRN_HIT_MARKER) r->ran_out = true;
  if (c->err->msg_code == JWRN_EXTRANEOUS_DATA) r->extraneous = true;
}

[[noreturn]] void fail(Reading* r) {
  std::snprintf(r->err.message, sizeof r->err.message, "Cannot decode the TIFF image data");
  std::longjmp(r->err.jump, 1);
}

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
  while (n > 0) {
    if (c->src->bytes_in_buffer == 0) (*c->src->fill_input_buffer)(c);
    const std::size_t step = std::min(static_cast<std::size_t>(n), c->src->bytes_in_buffer);
    c->src->next_input_byte += step;
    c->src->bytes_in_buffer -= step;
    n -= static_cast<long>(step);
  }
}

void feed(Reading* r, const std::uint8_t* data, std::size_t size) {
  r->src.next_input_byte = data;
  r->src.bytes_in_buffer = size;
}

bool read_file(TIFF* tif, std::uint64_t at, std::uint8_t* into, std::size_t size) {
  const thandle_t h = TIFFClientdata(tif);
  if (TIFFGetSeekProc(tif)(h, at, SEEK_SET) != at) return false;
  return TIFFGetReadProc(tif)(h, into, static_cast<tmsize_t>(size)) == static_cast<tmsize_t>(size);
}

// The old-style stream, piece by piece.
boolean fill_from_pieces(j_decompress_ptr c) {
  auto* r = static_cast<Reading*>(c->client_data);
  while (r->left == 0) {
    if (r->next == r->pieces.size()) return fill_input_buffer(c);
    const Piece& p = r->pieces[r->next++];
    if (!p.own.empty()) {
      feed(r, p.own.data(), p.own.size());
      return TRUE;
    }
    r->at = p.offset;
    r->left = p.size;
  }
  r->strip.resize(static_cast<std::size_t>(std::min<std::uint64_t>(r->left, kChunk)));
  if (!read_file(r->tif, r->at, r->strip.data(), r->strip.size())) fail(r);
  r->at += r->strip.size();
  r->left -= r->strip.size();
  feed(r, r->strip.data(), r->strip.size());
  return TRUE;
}

constexpr unsigned kScale = 8;  // the data is decoded at 1 / kScale of its size

// Starts the decoding of the image whose header was read, for reading alone: no colour
// conversion, the smallest scale, the quickest transform. The row to read scanlines into.
JSAMPROW start_quick_read(Reading* r) {
  jpeg_decompress_struct& ci = r->cinfo;
  ci.jpeg_color_space = JCS_UNKNOWN;
  ci.out_color_space = JCS_UNKNOWN;
  ci.scale_num = 1;
  ci.scale_denom = kScale;
  ci.dct_method = JDCT_IFAST;
  ci.do_fancy_upsampling = FALSE;
  jpeg_start_decompress(&ci);
  r->row.resize(std::size_t{ci.output_width} * static_cast<std::size_t>(ci.output_components));
  return r->row.data();
}

// One image of the stream the source holds, of which the picture uses the first `rows` rows.
// As libtiff does, it is read through to its end marker when the picture uses all the rows it
// declares, and otherwise left after the blocks of the rows used.
void read_image(Reading* r, std::uint32_t rows) {
  jpeg_decompress_struct& ci = r->cinfo;
  jpeg_read_header(&ci, TRUE);
  JSAMPROW row = start_quick_read(r);
  const auto used = static_cast<JDIMENSION>(
      std::min<std::uint64_t>(ci.output_height, (std::uint64_t{rows} + kScale - 1) / kScale));
  while (ci.output_scanline < used) jpeg_read_scanlines(&ci, &row, 1);
  if (ci.output_scanline < ci.output_height) jpeg_abort_decompress(&ci);
  else jpeg_finish_decompress(&ci);
}

void start(Reading* r) {
  jpeg_decompress_struct& ci = r->cinfo;
  jpeg_create_decompress(&ci);
  r->created = true;
  ci.client_data = r;
  ci.mem->max_memory_to_use = static_cast<long>(kDecodeMemoryLimit);
  r->src.init_source = init_source;
  r->src.fill_input_buffer = fill_input_buffer;
  r->src.skip_input_data = skip_input_data;
  r->src.resync_to_restart = jpeg_resync_to_restart;
  r->src.term_source = term_source;
  ci.src = &r->src;
}

std::uint32_t strile_count(TIFF* tif) { return TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif); }

std::uint32_t image_height(TIFF* tif) {
  std::uint32_t height = 0;
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  return height;
}

// The rows of strip or tile `i` that the picture uses, which are all libtiff decodes of it: a
// tile's all, a strip's up to the foot of the picture (of its plane, where planes are separate).
std::uint32_t rows_used(TIFF* tif, std::uint32_t i) {
  std::uint32_t rows = 0;
  if (TIFFIsTiled(tif)) {
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &rows);
    return rows;
  }
  const std::uint32_t height = image_height(tif);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows);
  if (rows == 0 || rows >= height) return height;
  const std::uint32_t per_plane = height / rows + (height % rows != 0);
  return std::min(rows, height - i % per_plane * rows);
}

// The bytes of one strip, read from the file a chunk at a time: enough for the segments before
// its scan, as a rule, in one.
class StripBytes {
 public:
  StripBytes(TIFF* tif, std::uint32_t i)
      : tif_(tif), at_(TIFFGetStrileOffset(tif, i)), end_(at_ + TIFFGetStrileByteCount(tif, i)) {
    if (end_ < at_) end_ = at_;  // past what a file can hold: read nothing
  }
  std::uint64_t offset() const { return at_; }  // of the next byte
  // The next byte; none at the strip's end or where the file cannot be read.
  std::optional<std::uint8_t> next() {
    if (at_ >= end_) return std::nullopt;
    if (at_ < from_ || at_ - from_ >= chunk_.size()) {
      chunk_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(end_ - at_, kHeaderChunk)));
      if (!read_file(tif_, at_, chunk_.data(), chunk_.size())) return std::nullopt;
      from_ = at_;
    }
    return chunk_[static_cast<std::size_t>(at_++ - from_)];
  }
  void skip(std::uint64_t n) { at_ += std::min(n, end_ - at_); }

 private:
  static constexpr std::size_t kHeaderChunk = 4096;
  TIFF* tif_;
  std::uint64_t at_, end_, from_ = 0;
  std::vector<std::uint8_t> chunk_;
};

// The frame header's height in strip `i`, found as libjpeg finds it: the stream opens with its
// start marker, other bytes before a marker are passed over, and the segments before the frame
// header by their lengths. None where the scan or the stream's end comes first.
std::optional<FrameHeight> frame_height(TIFF* tif, std::uint32_t i) {
  StripBytes in(tif, i);
  if (in.next() != 0xFF || in.next() != 0xD8) return std::nullopt;
  for (;;) {
    std::optional<std::uint8_t> c = in.next();
    while (c && *c != 0xFF) c = in.next();
    while (c == 0xFF) c = in.next();
    if (!c || *c == 0xDA || *c == 0xD9) return std::nullopt;
    const std::uint8_t marker = *c;
    if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no segment
    const auto hi = in.next(), lo = in.next();
    if (!hi || !lo) return std::nullopt;
    const std::uint16_t length = static_cast<std::uint16_t>(*hi << 8 | *lo);
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (!frame) {
      if (length < 2) return std::nullopt;
      in.skip(length - 2u);
      continue;
    }
    in.skip(1);  // the sample precision
    const std::uint64_t at = in.offset();
    const auto rows_hi = in.next(), rows_lo = in.next();
    if (!rows_hi || !rows_lo) return std::nullopt;
    return FrameHeight{.offset = at, .rows = static_cast<std::uint16_t>(*rows_hi << 8 | *rows_lo)};
  }
}

// The tables the strips share, read once: the decompressor keeps them from one strip to the next.
void read_shared_tables(Reading* r, TIFF* tif) {
  std::uint32_t tables_size = 0;
  void* tables = nullptr;
  if (TIFFGetField(tif, TIFFTAG_JPEGTABLES, &tables_size, &tables) && tables && tables_size > 0) {
    feed(r, static_cast<const std::uint8_t*>(tables), tables_size);
    jpeg_read_header(&r->cinfo, FALSE);
  }
}

// Strip or tile `i`'s compressed data, read through the file as libtiff reads it, as the source.
void feed_strile(Reading* r, TIFF* tif, std::uint32_t i) {
  // The caller has checked that every strip lies within the file.
  r->strip.resize(static_cast<std::size_t>(TIFFGetStrileByteCount(tif, i)));
  const auto size = static_cast<tmsize_t>(r->strip.size());
  const tmsize_t got = TIFFIsTiled(tif) ? TIFFReadRawTile(tif, i, r->strip.data(), size)
                                        : TIFFReadRawStrip(tif, i, r->strip.data(), size);
  if (got < 0) fail(r);
  feed(r, r->strip.data(), static_cast<std::size_t>(got));
}

bool read_strips(Reading* r, TIFF* tif) {
  r->cinfo.err = use_jpeg_errors(r->err);
  r->err.pub.emit_message = on_message;
  if (setjmp(r->err.jump)) return false;
  start(r);
  read_shared_tables(r, tif);
  for (std::uint32_t i = 0; i < strile_count(tif); ++i) {
    feed_strile(r, tif, i);
    read_image(r, rows_used(tif, i));
  }
  return true;
}

// libtiff has libjpeg convert YCbCr in one plane to RGB (its RGBA reader asks for it); any other
// layout it reads without conversion.
bool converts_to_rgb(TIFF* tif) {
  std::uint16_t photometric = 0, planar = PLANARCONFIG_CONTIG;
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  return photometric == PHOTOMETRIC_YCBCR && planar == PLANARCONFIG_CONTIG;
}

// The first `rows` rows of strip `i` decoded as libtiff decodes them, at full size and with its
// colour conversion: libjpeg's smooth upsampling of chroma halved downwards then reads the row of
// blocks below the last row it outputs, as it does there. False where the read ends early.
bool read_as_libtiff(Reading* r, TIFF* tif, std::uint32_t i, std::uint32_t rows) {
  jpeg_decompress_struct& ci = r->cinfo;
  ci.err = use_jpeg_errors(r->err);
  r->err.pub.emit_message = on_message;
  if (setjmp(r->err.jump)) return false;
  start(r);
  read_shared_tables(r, tif);
  feed_strile(r, tif, i);
  jpeg_read_header(&ci, TRUE);
  if (converts_to_rgb(tif)) {
    ci.jpeg_color_space = JCS_YCbCr;
    ci.out_color_space = JCS_RGB;
  } else {
    ci.jpeg_color_space = JCS_UNKNOWN;
    ci.out_color_space = JCS_UNKNOWN;
    ci.do_fancy_upsampling = FALSE;
  }
  ci.dct_method = JDCT_IFAST;  // the reading is the same, less is computed
  jpeg_start_decompress(&ci);
  r->row.resize(std::size_t{ci.output_width} * static_cast<std::size_t>(ci.output_components));
  JSAMPROW row = r->row.data();
  const JDIMENSION used = std::min<JDIMENSION>(ci.output_height, rows);
  while (ci.output_scanline < used) jpeg_read_scanlines(&ci, &row, 1);
  jpeg_abort_decompress(&ci);
  return true;
}

// Whether the data of strip `i` runs out before libtiff has decoded the `rows` rows the picture
// uses of it as the strip stands (its other failures libtiff meets and reports itself).
bool runs_out_as_stored(TIFF* tif, std::uint32_t i, std::uint32_t rows) {
  auto r = std::make_unique<Reading>();
  const bool whole = read_as_libtiff(r.get(), tif, i, rows);
  const int code = r->err.pub.msg_code;
  return !whole && (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER);
}

// Strip `i` with its frame height, at file offset `frame.offset`, set to the `rows` the picture
// uses of it, read through its end marker. True where those rows are whole, end in a row of
// blocks before the one the declared height `frame.rows` ends in, and their end marker follows
// them: the strip holds only the rows used. (Without its end marker such a strip is read as it
// stands, unless libtiff would run out before the rows used: as it stands libtiff does not look
// for the marker.) Bytes passed over before the scan marker are no rows of the strip. A stream
// of several scans (progressive, or a scan for each component) is never judged so: libjpeg reads
// all its scans before the first row, and in a padded one each scan's data of the rows past those
// used is passed over there just as junk between scans would be. Whether libtiff, reading it as
// it stands, runs out of it tells the two apart (`runs_out_as_stored`).
bool read_used_rows_only(Reading* r, TIFF* tif, std::uint32_t i, const FrameHeight& frame, std::uint32_t rows) {
  jpeg_decompress_struct& ci = r->cinfo;
  ci.err = use_jpeg_errors(r->err);
  r->err.pub.emit_message = note_message;
  if (setjmp(r->err.jump)) return false;
  start(r);
  read_shared_tables(r, tif);
  feed_strile(r, tif, i);
  const std::uint64_t at = frame.offset - TIFFGetStrileOffset(tif, i);
  if (at + 2 > r->strip.size()) return false;
  r->strip[at] = static_cast<std::uint8_t>(rows >> 8);
  r->strip[at + 1] = static_cast<std::uint8_t>(rows & 0xFF);
  jpeg_read_header(&ci, TRUE);
  if (jpeg_has_multiple_scans(&ci)) return false;
  const std::uint32_t block_rows = 8u * static_cast<std::uint32_t>(ci.max_v_samp_factor);
  if ((rows + block_rows - 1) / block_rows == (frame.rows + block_rows - 1u) / block_rows) return false;
  JSAMPROW row = start_quick_read(r);
  while (ci.output_scanline < ci.output_height) jpeg_read_scanlines(&ci, &row, 1);
  if (r->ran_out) return false;
  r->extraneous = false;
  jpeg_finish_decompress(&ci);
  return !r->extraneous && !r->ran_out;
}

// Whether strip `i`, whose frame declares more rows than the `rows` the picture uses of it, is to
// be read as the strip of those rows: where it holds only them, or where libtiff reading it as it
// stands would run out of data before it has them.
bool read_cut(TIFF* tif, std::uint32_t i, const FrameHeight& frame, std::uint32_t rows) {
  auto r = std::make_unique<Reading>();
  const bool only = read_used_rows_only(r.get(), tif, i, frame, rows);
  return only || runs_out_as_stored(tif, i, rows);
}

// libtiff reads a strip in one piece, or, when its buffer must grow for one of a MiB or more, a
// MiB first.
constexpr std::uint64_t kFirstRead = 1 << 20;

bool is_read_of(const FrameHeight& f, std::uint64_t at, std::size_t size) {
  return at == f.strip_offset && (size == f.strip_size || (size < f.strip_size && size >= kFirstRead));
}

// Whether libtiff's reads of two strips at one offset, `a` and `b` bytes long, can be told apart.
bool reads_differ(std::uint64_t a, std::uint64_t b) { return a != b && (a < kFirstRead || b < kFirstRead); }

// The stream libtiff hands libjpeg for an old-style image in one plane: the JPEGInterchangeFormat
// bytes, if any, then every strip or tile, a restart marker between two and an end marker after
// the last; before them its own start marker and the restart interval it settled on. None where
// libtiff builds the header from the tables' tags (the data starts with no marker) or reads
// separate planes one by one.
std::optional<std::vector<Piece>> old_style_stream(TIFF* tif) {
  std::uint16_t planar = PLANARCONFIG_CONTIG, interval = 0;
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  if (planar != PLANARCONFIG_CONTIG) return std::nullopt;
  TIFFGetField(tif, TIFFTAG_JPEGRESTARTINTERVAL, &interval);
  const auto hi = static_cast<std::uint8_t>(interval >> 8), lo = static_cast<std::uint8_t>(interval & 0xFF);
  std::vector<Piece> pieces;
  if (interval != 0) pieces.push_back({{0xFF, 0xD8, 0xFF, 0xDD, 0, 4, hi, lo}});
  else pieces.push_back({{0xFF, 0xD8}});
  const std::uint64_t file_size = TIFFGetSizeProc(tif)(TIFFClientdata(tif));
  std::uint64_t format = 0, format_size = 0;
  TIFFGetField(tif, TIFFTAG_JPEGIFOFFSET, &format);
  TIFFGetField(tif, TIFFTAG_JPEGIFBYTECOUNT, &format_size);
  if (format != 0 && format < file_size)
    pieces.push_back(
        {{}, format, format_size == 0 || format_size > file_size - format ? file_size - format : format_size});
  for (std::uint32_t i = 0; i < strile_count(tif); ++i) {
    if (i > 0) pieces.push_back({{0xFF, static_cast<std::uint8_t>(0xD0 + (i - 1) % 8)}});
    pieces.push_back({{}, TIFFGetStrileOffset(tif, i), TIFFGetStrileByteCount(tif, i)});
  }
  pieces.push_back({{0xFF, 0xD9}});
  // Its own start marker stands in for the data's.
  Piece& first = pieces[1];
  std::uint8_t opening[2] = {};
  if (first.size < 2 || !read_file(tif, first.offset, opening, 2) || opening[0] != 0xFF) return std::nullopt;
  if (opening[1] == 0xD8) first.offset += 2, first.size -= 2;
  return pieces;
}

bool read_old_style(Reading* r) {
  r->cinfo.err = use_jpeg_errors(r->err);
  r->err.pub.emit_message = on_message;
  if (setjmp(r->err.jump)) return false;
  start(r);
  r->src.fill_input_buffer = fill_from_pieces;
  read_image(r, image_height(r->tif));
  return true;
}

}  // namespace

std::vector<FrameHeight> jpeg_frame_heights(TIFF* tif) {
  std::vector<FrameHeight> out;
  if (TIFFIsTiled(tif)) return out;
  std::uint32_t per_strip = 0;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &per_strip);
  const std::uint32_t count = strile_count(tif);
  std::vector<bool> cut(count, false);
  for (std::uint32_t i = 0; i < count; ++i) {
    // Only a plane's last strip may hold fewer rows than a strip has; libtiff refuses any other
    // whose frame declares more.
    const std::uint32_t used = rows_used(tif, i);
    if (used >= per_strip) continue;
    const auto frame = frame_height(tif, i);
    if (!frame || frame->rows <= used || !read_cut(tif, i, *frame, used)) continue;
    cut[i] = true;
    out.push_back(
        {TIFFGetStrileOffset(tif, i), TIFFGetStrileByteCount(tif, i), frame->offset, static_cast<std::uint16_t>(used)});
  }
  // A strip read as it stands whose reads look like those of a strip read cut: both as stored.
  std::erase_if(out, [&](const FrameHeight& f) {
    for (std::uint32_t j = 0; j < count; ++j)
      if (!cut[j] && TIFFGetStrileOffset(tif, j) == f.strip_offset &&
          !reads_differ(TIFFGetStrileByteCount(tif, j), f.strip_size))
        return true;
    return false;
  });
  return out;
}

void set_frame_heights(const std::vector<FrameHeight>& heights, std::uint64_t at, std::uint8_t* bytes,
                       std::size_t size) {
  for (const FrameHeight& f : heights) {
    if (!is_read_of(f, at, size)) continue;
    for (std::uint64_t b = 0; b < 2; ++b)
      if (f.offset + b >= at && f.offset + b - at < size)
        bytes[f.offset + b - at] = static_cast<std::uint8_t>(b == 0 ? f.rows >> 8 : f.rows & 0xFF);
  }
}

std::optional<std::string> jpeg_strip_cut_short(TIFF* tif) {
  auto r = std::make_unique<Reading>();
  std::uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  bool whole = true;
  if (compression != COMPRESSION_OJPEG) {
    whole = read_strips(r.get(), tif);
  } else if (auto pieces = old_style_stream(tif)) {
    r->tif = tif;
    r->pieces = std::move(*pieces);
    whole = read_old_style(r.get());
  }
  if (whole) return std::nullopt;
  return std::string(r->err.message);
}

}  // namespace lq::app::detail

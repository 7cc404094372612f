// JPEG decoding through libjpeg-turbo: APP2 profile, APP1 EXIF, then 8-bit grey, RGB or CMYK
// samples (CMYK is turned into RGB here).
#include <csetjmp>
#include <cstring>
#include <memory>

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include "decoders.h"
#include "jpeg_errors.h"
#include "lq/core/allocator.h"
#include "lq/app/photo.h"

namespace lq::app::detail {
namespace {

constexpr int kMaxScans = 1000;  // a progressive file with more scans than this is hostile

void on_progress(j_common_ptr c) {
  auto* d = reinterpret_cast<j_decompress_ptr>(c);
  if (d->input_scan_number > kMaxScans) {
    auto* e = reinterpret_cast<JpegErrors*>(c->err);
    std::snprintf(e->message, sizeof e->message, "Too many scans in a progressive JPEG (more than %d)", kMaxScans);
    std::longjmp(e->jump, 1);
  }
}

// Everything that changes after setjmp lives here, behind a pointer that does not.
struct State {
  jpeg_decompress_struct cinfo;
  JpegErrors err;  // warnings are let pass, except running out of data: a truncated file is an error
  jpeg_progress_mgr progress;
  DecodedFile out;
  std::vector<JSAMPROW> rows;
  bool too_large = false;
};

void cmyk_to_rgb(RawImage& img, bool adobe_inverted) {
  const std::size_t n = img.width * img.height;
  std::uint8_t* p = img.u8.data();
  for (std::size_t i = 0; i < n; ++i) {
    int c = p[4 * i], m = p[4 * i + 1], y = p[4 * i + 2], k = p[4 * i + 3];
    if (!adobe_inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
    p[3 * i] = static_cast<std::uint8_t>((c * k + 127) / 255);
    p[3 * i + 1] = static_cast<std::uint8_t>((m * k + 127) / 255);
    p[3 * i + 2] = static_cast<std::uint8_t>((y * k + 127) / 255);
  }
  img.u8.resize(n * 3);
  img.channels = 3;
}

bool run(State* s, std::FILE* file) {
  jpeg_decompress_struct& ci = s->cinfo;
  ci.err = use_jpeg_errors(s->err);
  if (setjmp(s->err.jump)) return false;
  jpeg_create_decompress(&ci);
  s->progress.progress_monitor = on_progress;
  ci.progress = &s->progress;
  ci.mem->max_memory_to_use = static_cast<long>(kDecodeMemoryLimit);
  jpeg_stdio_src(&ci, file);
  jpeg_save_markers(&ci, JPEG_APP0 + 1, 0xFFFF);
  jpeg_save_markers(&ci, JPEG_APP0 + 2, 0xFFFF);
  jpeg_read_header(&ci, TRUE);

  JOCTET* icc = nullptr;
  unsigned int icc_len = 0;
  if (jpeg_read_icc_profile(&ci, &icc, &icc_len) && icc) {
    s->out.icc.emplace(icc, icc + icc_len);
    std::free(icc);
  }
  for (jpeg_saved_marker_ptr m = ci.marker_list; m; m = m->next) {
    if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0) {
      s->out.exif.emplace(m->data, m->data + m->data_length);
      break;
    }
  }

  const bool cmyk = ci.jpeg_color_space == JCS_CMYK || ci.jpeg_color_space == JCS_YCCK;
  ci.out_color_space = ci.jpeg_color_space == JCS_GRAYSCALE ? JCS_GRAYSCALE : (cmyk ? JCS_CMYK : JCS_RGB);
  jpeg_calc_output_dimensions(&ci);
  if (!within_decode_limit(ci.output_width, ci.output_height, ci.out_color_components, 1)) {
    s->too_large = true;
    jpeg_destroy_decompress(&ci);
    return false;
  }
  jpeg_start_decompress(&ci);
  RawImage& img = s->out.image;
  img.width = ci.output_width;
  img.height = ci.output_height;
  img.channels = static_cast<std::size_t>(ci.output_components);
  img.grey = ci.out_color_space == JCS_GRAYSCALE;
  img.u8.resize(img.width * img.height * img.channels);
  // Faulted in on the pool's threads: the decoder then fills the rows on this one without faults.
  lq::touch_pages(img.u8.data(), img.u8.size());
  const std::size_t stride = img.width * img.channels;
  while (ci.output_scanline < ci.output_height) {
    JSAMPROW row = img.u8.data() + ci.output_scanline * stride;
    jpeg_read_scanlines(&ci, &row, 1);
  }
  if (cmyk) cmyk_to_rgb(img, ci.saw_Adobe_marker);
  jpeg_finish_decompress(&ci);
  jpeg_destroy_decompress(&ci);
  return true;
}

}  // namespace

std::expected<DecodedFile, std::string> decode_jpeg(std::FILE* file) {
  auto s = std::make_unique<State>();
  std::memset(&s->cinfo, 0, sizeof s->cinfo);
  if (!run(s.get(), file)) {
    jpeg_destroy_decompress(&s->cinfo);
    if (s->too_large) return std::unexpected(kMemoryLimitText);
    return std::unexpected(std::string(s->err.message));
  }
  return std::move(s->out);
}

}  // namespace lq::app::detail

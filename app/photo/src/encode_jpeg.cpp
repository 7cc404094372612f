// Baseline JPEG through libjpeg-turbo: quality 95, no chroma subsampling, JFIF 1.02, then the
// EXIF block (APP1) and the ICC profile (APP2 segments).
#include <csetjmp>
#include <cstring>
#include <memory>

#include <fmt/format.h>

// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include "encoders.h"
#include "lq/core/log/log_text.h"

namespace lq::app::detail {
namespace {

// Compresses 8-bit RGB rows into a JPEG written through an OutFile. encode_jpeg prepares the APP1
// payload and a heap-held State, then run drives libjpeg, whose destination callbacks find that
// State through client_data and pass on full buffers. A library error jumps back into run, which
// returns false, and encode_jpeg then frees the compressor and returns the text left in State.
constexpr std::size_t kBuffer = 8192;

struct State {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  jpeg_destination_mgr dest;
  OutFile* out = nullptr;
  JOCTET buffer[kBuffer];
};

State* state_of(j_common_ptr c) { return static_cast<State*>(c->client_data); }

// libjpeg requires that error_exit not return, so the text is saved first and control then jumps
// to the setjmp in run.
[[noreturn]] void on_error(j_common_ptr c) {
  State* s = state_of(c);
  (*c->err->format_message)(c, s->message);
  std::longjmp(s->jump, 1);
}

void on_message(j_common_ptr, int) {}

void init_destination(j_compress_ptr c) {
  State* s = state_of(reinterpret_cast<j_common_ptr>(c));
  s->dest.next_output_byte = s->buffer;
  s->dest.free_in_buffer = kBuffer;
}

boolean empty_output_buffer(j_compress_ptr c) {
  State* s = state_of(reinterpret_cast<j_common_ptr>(c));
  // libjpeg expects the whole buffer to go out here, whatever free_in_buffer says at this moment.
  if (!s->out->write(s->buffer, kBuffer)) ERREXIT(c, JERR_FILE_WRITE);
  s->dest.next_output_byte = s->buffer;
  s->dest.free_in_buffer = kBuffer;
  return TRUE;
}

void term_destination(j_compress_ptr c) {
  State* s = state_of(reinterpret_cast<j_common_ptr>(c));
  // Only the filled part is written: with 8000 bytes still free, 8192 - 8000 = 192 go out.
  if (!s->out->write(s->buffer, kBuffer - s->dest.free_in_buffer)) ERREXIT(c, JERR_FILE_WRITE);
}

bool run(State* s, const EncodeInput& in, const std::vector<std::uint8_t>* app1) {
  jpeg_compress_struct& ci = s->cinfo;
  ci.err = jpeg_std_error(&s->err);
  s->err.error_exit = on_error;
  s->err.emit_message = on_message;
  ci.client_data = s;
  // Must precede the first library call that can fail; err and client_data are set earlier because
  // on_error needs both.
  if (setjmp(s->jump)) return false;
  jpeg_create_compress(&ci);
  s->dest.init_destination = init_destination;
  s->dest.empty_output_buffer = empty_output_buffer;
  s->dest.term_destination = term_destination;
  ci.dest = &s->dest;

  ci.image_width = in.width;
  ci.image_height = in.height;
  ci.input_components = 3;
  ci.in_color_space = JCS_RGB;
  jpeg_set_defaults(&ci);
  jpeg_set_quality(&ci, 95, TRUE);
  // jpeg_set_defaults picks halved chroma for YCbCr, so the factors are overridden after it.
  for (int i = 0; i < 3; ++i) ci.comp_info[i].h_samp_factor = ci.comp_info[i].v_samp_factor = 1;
  ci.write_JFIF_header = TRUE;
  ci.JFIF_major_version = 1;
  ci.JFIF_minor_version = 2;
  ci.density_unit = 0;
  ci.X_density = 1;
  ci.Y_density = 1;
  ci.optimize_coding = FALSE;
  ci.dct_method = JDCT_ISLOW;
  jpeg_start_compress(&ci, TRUE);
  // Extra markers are accepted only between jpeg_start_compress, which writes the JFIF header, and
  // the first scanline.
  if (app1) jpeg_write_marker(&ci, JPEG_APP0 + 1, app1->data(), static_cast<unsigned>(app1->size()));
  if (in.has_icc && !in.icc.empty()) jpeg_write_icc_profile(&ci, in.icc.data(), static_cast<unsigned>(in.icc.size()));
  const std::size_t stride = std::size_t{in.width} * 3;
  while (ci.next_scanline < ci.image_height) {
    const std::uint8_t* src = in.row8 ? in.row8(ci.next_scanline) : in.bytes8.data() + ci.next_scanline * stride;
    if (!src) {
      std::snprintf(s->message, sizeof s->message, "%s", kIncompletePicture);
      // No jump here; the caller destroys the unfinished compressor as it does after a library
      // error.
      return false;
    }
    auto* row = const_cast<JSAMPROW>(src);
    jpeg_write_scanlines(&ci, &row, 1);
  }
  jpeg_finish_compress(&ci);
  jpeg_destroy_compress(&ci);
  return true;
}

}  // namespace

std::expected<void, std::string> encode_jpeg(OutFile& out, const EncodeInput& in) {
  std::vector<std::uint8_t> app1;
  if (in.exif) {
    std::vector<std::uint8_t> block = encode_exif(*in.exif);
    // At the limit, 65527 block bytes plus 6 for the prefix and 2 for the length make 65535.
    if (block.size() <= kMaxJpegExifBytes) {
      app1 = {'E', 'x', 'i', 'f', 0, 0};
      app1.insert(app1.end(), block.begin(), block.end());
    } else {
      lq::core::write_log_line(
          fmt::format("[export] EXIF block of {} bytes does not fit in one JPEG segment; left out of the JPEG",
                      block.size()));
    }
  }
  auto s = std::make_unique<State>();
  // Zeroed so that jpeg_destroy_compress finds a null memory manager if creation fails early.
  std::memset(&s->cinfo, 0, sizeof s->cinfo);
  s->out = &out;
  s->message[0] = '\0';
  if (!run(s.get(), in, app1.empty() ? nullptr : &app1)) {
    jpeg_destroy_compress(&s->cinfo);
    return std::unexpected(std::string(s->message));
  }
  return {};
}

}  // namespace lq::app::detail

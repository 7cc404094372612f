// libjpeg's errors, and its warning that the data ran out, ending a read with libjpeg's words.
#include "jpeg_errors.h"

// clang-format off
#include <jerror.h>
// clang-format on

namespace lq::app::detail {
namespace {

void on_message(j_common_ptr c, int level) {
  if (level < 0 && c->err->msg_code == JWRN_JPEG_EOF) end_jpeg_read(c);
}

}  // namespace

jpeg_error_mgr* use_jpeg_errors(JpegErrors& errors) {
  jpeg_std_error(&errors.pub);
  errors.pub.error_exit = end_jpeg_read;
  errors.pub.emit_message = on_message;
  errors.message[0] = '\0';
  return &errors.pub;
}

void end_jpeg_read(j_common_ptr c) {
  auto* e = reinterpret_cast<JpegErrors*>(c->err);
  (*c->err->format_message)(c, e->message);
  std::longjmp(e->jump, 1);
}

}  // namespace lq::app::detail

#pragma once
// libjpeg's failures as the decoders take them: an error, and the warning that the data ran out
// (the rest of the picture would come out grey), end the read with libjpeg's own words; other
// warnings are let pass. libjpeg calls back with every warning, not only the first.
#include <csetjmp>
// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

namespace lq::app::detail {

struct JpegErrors {
  jpeg_error_mgr pub;
  std::jmp_buf jump;  // where the read ends; the caller's setjmp
  char message[JMSG_LENGTH_MAX];
};

// `errors` made ready, as the error manager to hand to the decompressor.
jpeg_error_mgr* use_jpeg_errors(JpegErrors& errors);
// Ends the read at errors.jump with `message` set: libjpeg's text of its current message.
[[noreturn]] void end_jpeg_read(j_common_ptr c);

}  // namespace lq::app::detail

// PNG through libpng: 8- or 16-bit RGB, fast compression, adaptive filtering, with the ICC
// profile (iCCP, named "_") and the EXIF block (eXIf).
#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <memory>

#include "encoders.h"

namespace lq::app::detail {
namespace {

struct State {
  png_structp png = nullptr;
  png_infop info = nullptr;
  OutFile* out = nullptr;
  std::string message;
  std::string warning;  // the first warning (a refused chunk says why here)
  std::vector<std::uint8_t> exif;
  std::vector<std::uint8_t> row;
};

void on_error(png_structp png, png_const_charp text) {
  auto* s = static_cast<State*>(png_get_error_ptr(png));
  s->message = text ? text : "PNG error";
  png_longjmp(png, 1);
}
void on_warning(png_structp png, png_const_charp text) {
  auto* s = static_cast<State*>(png_get_error_ptr(png));
  if (s->warning.empty() && text) s->warning = text;
}

void write_data(png_structp png, png_bytep data, png_size_t n) {
  auto* s = static_cast<State*>(png_get_io_ptr(png));
  if (!s->out->write(data, n)) png_error(png, "Write error");
}
void flush_data(png_structp) {}

bool run(State* s, const EncodeInput& in, bool eight_bit) {
  if (setjmp(png_jmpbuf(s->png))) return false;
  png_set_write_fn(s->png, s, write_data, flush_data);
  png_set_benign_errors(s->png, 1);
  png_set_option(s->png, PNG_SKIP_sRGB_CHECK_PROFILE, PNG_OPTION_ON);
  png_set_IHDR(s->png, s->info, in.width, in.height, eight_bit ? 8 : 16, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(s->png, Z_BEST_SPEED);
  png_set_filter(s->png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  if (in.has_icc && !in.icc.empty()) {
    png_set_iCCP(s->png, s->info, "_", PNG_COMPRESSION_TYPE_BASE, in.icc.data(),
                 static_cast<png_uint_32>(in.icc.size()));
    // libpng drops a profile it does not accept with only a warning; an untagged file would
    // show other colours, so the write fails instead.
    if (!png_get_valid(s->png, s->info, PNG_INFO_iCCP)) {
      s->message = "The photo's colour profile cannot be stored in a PNG file" +
                   (s->warning.empty() ? std::string() : ": " + s->warning);
      return false;
    }
  }
  if (in.exif) {
    s->exif = encode_exif(*in.exif);
    png_set_eXIf_1(s->png, s->info, static_cast<png_uint_32>(s->exif.size()), s->exif.data());
  }
  png_write_info(s->png, s->info);
  const std::size_t w = in.width;
  if (eight_bit) {
    for (std::size_t y = 0; y < in.height; ++y) {
      // libpng copies each row before filtering it, so the caller's bytes stay as they are.
      png_write_row(s->png, in.bytes8.data() + y * w * 3);
    }
  } else {
    s->row.resize(w * 6);
    for (std::size_t y = 0; y < in.height; ++y) {
      const std::uint16_t* src = in.samples.data() + y * w * 3;
      for (std::size_t i = 0; i < w * 3; ++i) {
        s->row[2 * i] = static_cast<std::uint8_t>(src[i] >> 8);
        s->row[2 * i + 1] = static_cast<std::uint8_t>(src[i]);
      }
      png_write_row(s->png, s->row.data());
    }
  }
  // Without the info: libpng 1.6.39 would write the eXIf chunk a second time after the data.
  png_write_end(s->png, nullptr);
  return true;
}

}  // namespace

std::expected<void, std::string> encode_png(OutFile& out, const EncodeInput& in, bool eight_bit) {
  auto s = std::make_unique<State>();
  s->out = &out;
  s->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, s.get(), on_error, on_warning);
  if (!s->png) return std::unexpected("out of memory");
  s->info = png_create_info_struct(s->png);
  const bool ok = s->info && run(s.get(), in, eight_bit);
  png_destroy_write_struct(&s->png, s->info ? &s->info : nullptr);
  if (!ok) return std::unexpected(s->message.empty() ? std::string("PNG error") : s->message);
  return {};
}

}  // namespace lq::app::detail

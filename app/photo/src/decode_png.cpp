// PNG decoding through libpng: iCCP profile, eXIf block, then 8- or 16-bit grey, grey with
// alpha, RGB or RGBA samples (palettes expand to RGB, small grey depths to 8 bits).
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <memory>

#include "decoders.h"

namespace lq::app::detail {
namespace {

struct State {
  png_structp png = nullptr;
  png_infop info = nullptr;
  DecodedFile out;
  std::vector<png_bytep> rows;
  std::string message;
  bool too_large = false;
};

void on_error(png_structp png, png_const_charp text) {
  auto* s = static_cast<State*>(png_get_error_ptr(png));
  s->message = text ? text : "PNG error";
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

bool run(State* s, std::FILE* file) {
  if (setjmp(png_jmpbuf(s->png))) return false;
  png_init_io(s->png, file);
  png_set_option(s->png, PNG_SKIP_sRGB_CHECK_PROFILE, PNG_OPTION_ON);
  png_read_info(s->png, s->info);

  png_charp name = nullptr;
  int compression = 0;
  png_bytep profile = nullptr;
  png_uint_32 profile_len = 0;
  if (png_get_iCCP(s->png, s->info, &name, &compression, &profile, &profile_len) && profile)
    s->out.icc.emplace(profile, profile + profile_len);
  png_uint_32 exif_len = 0;
  png_bytep exif = nullptr;
  if (png_get_eXIf_1(s->png, s->info, &exif_len, &exif) && exif) s->out.exif.emplace(exif, exif + exif_len);

  const png_uint_32 w = png_get_image_width(s->png, s->info), h = png_get_image_height(s->png, s->info);
  const int depth = png_get_bit_depth(s->png, s->info);
  const int type = png_get_color_type(s->png, s->info);
  if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(s->png);
  if (png_get_valid(s->png, s->info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(s->png);
  if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(s->png);
  if (depth == 16) png_set_swap(s->png);  // native little-endian 16-bit samples
  png_set_interlace_handling(s->png);
  png_read_update_info(s->png, s->info);

  RawImage& img = s->out.image;
  img.width = w;
  img.height = h;
  img.channels = png_get_channels(s->png, s->info);
  img.grey = (png_get_color_type(s->png, s->info) & PNG_COLOR_MASK_COLOR) == 0;
  const bool sixteen = png_get_bit_depth(s->png, s->info) == 16;
  if (!within_decode_limit(w, h, img.channels, sixteen ? 2 : 1)) {
    s->too_large = true;
    return false;
  }
  s->rows.resize(h);
  const std::size_t stride = img.width * img.channels;
  if (sixteen) {
    img.kind = RawImage::Kind::U16;
    img.u16 = sample_buffer(stride * h);
    for (std::size_t y = 0; y < h; ++y) s->rows[y] = reinterpret_cast<png_bytep>(img.u16.data() + y * stride);
  } else {
    img.kind = RawImage::Kind::U8;
    img.u8.resize(stride * h);
    for (std::size_t y = 0; y < h; ++y) s->rows[y] = img.u8.data() + y * stride;
  }
  png_read_image(s->png, s->rows.data());
  return true;
}

}  // namespace

std::expected<DecodedFile, std::string> decode_png(std::FILE* file) {
  auto s = std::make_unique<State>();
  s->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, s.get(), on_error, on_warning);
  if (!s->png) return std::unexpected("out of memory");
  s->info = png_create_info_struct(s->png);
  const bool ok = s->info && run(s.get(), file);
  png_destroy_read_struct(&s->png, s->info ? &s->info : nullptr, nullptr);
  if (!ok) return std::unexpected(s->too_large ? std::string(kMemoryLimitText) : s->message);
  return std::move(s->out);
}

}  // namespace lq::app::detail

// PNG decoding through libpng: iCCP profile (inflated here), eXIf block, then 8- or 16-bit grey, grey with
// alpha, RGB or RGBA samples (palettes expand to RGB, small grey depths to 8 bits).
#include <png.h>
#include <zlib.h>

#include <algorithm>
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

// The most profile bytes taken from an iCCP chunk: one byte beyond what the profile reader
// accepts, so that a longer profile is still refused there.
constexpr std::size_t kMaxProfileBytes = 10 * 1024 * 1024 + 1;

// The iCCP chunk as it stands: a name of 1 to 79 bytes, a zero byte, the compression method
// and the zlib-compressed profile. Its profile is inflated here rather than by libpng, which
// drops a profile it finds unfit without a word; here every profile reaches the colour step,
// and an unusable one gets the note a JPEG or TIFF gets. A chunk that cannot be inflated is
// handed on as it stands, which the colour step then reports as unreadable.
std::vector<std::uint8_t> profile_of_chunk(const png_unknown_chunk& chunk) {
  const std::uint8_t* data = chunk.data;
  const std::size_t size = chunk.size;
  const auto* nul = static_cast<const std::uint8_t*>(std::memchr(data, 0, std::min<std::size_t>(size, 80)));
  std::vector<std::uint8_t> raw(data, data + size);
  if (!nul || nul + 2 > data + size || nul[1] != 0) return raw;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return raw;
  std::vector<std::uint8_t> out(std::min<std::size_t>(kMaxProfileBytes, 1 << 16));
  z.next_in = const_cast<Bytef*>(nul + 2);
  z.avail_in = static_cast<uInt>(data + size - (nul + 2));
  int rc = Z_OK;
  while (rc == Z_OK) {
    if (z.total_out == out.size()) {
      if (out.size() == kMaxProfileBytes) break;
      out.resize(std::min(kMaxProfileBytes, out.size() * 2));
    }
    z.next_out = out.data() + z.total_out;
    z.avail_out = static_cast<uInt>(out.size() - z.total_out);
    rc = inflate(&z, Z_NO_FLUSH);
  }
  out.resize(z.total_out);
  inflateEnd(&z);
  if ((rc != Z_STREAM_END && out.size() < kMaxProfileBytes) || out.empty()) return raw;
  return out;
}

bool run(State* s, std::FILE* file) {
  if (setjmp(png_jmpbuf(s->png))) return false;
  png_init_io(s->png, file);
  static const png_byte kIccp[] = {'i', 'C', 'C', 'P', 0};
  png_set_keep_unknown_chunks(s->png, PNG_HANDLE_CHUNK_ALWAYS, kIccp, 1);
  png_read_info(s->png, s->info);

  png_unknown_chunkp chunks = nullptr;
  const int n = png_get_unknown_chunks(s->png, s->info, &chunks);
  for (int i = 0; i < n && !s->out.icc; ++i)
    if (std::memcmp(chunks[i].name, "iCCP", 4) == 0 && chunks[i].size > 0) s->out.icc = profile_of_chunk(chunks[i]);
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

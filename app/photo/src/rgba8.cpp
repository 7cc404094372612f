// Pictures for marks and logos: decoded with the photo decoders and kept as 8-bit RGBA with
// straight alpha, without colour management or turning upright.
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "decoders.h"
#include "lq/app/photo.h"
#include "lq/core/files/read.h"
#include "lq/core/numeric.h"
#include "lq/core/par.h"
#include "text.h"

namespace lq::app {
namespace {

using detail::RawImage;

std::uint8_t to8(std::uint8_t v) { return v; }
// 65535 / 257 is exactly 255, and adding 128 first rounds to the nearest: 32767 gives 127, 32768
// gives 128.
std::uint8_t to8(std::uint16_t v) { return static_cast<std::uint8_t>((std::uint32_t{v} + 128) / 257); }
std::uint8_t to8(float v) { return static_cast<std::uint8_t>(lq::round_half_away(clamp_sample01(v) * 255.0)); }

template <class T>
void fill(const T* src, const RawImage& raw, std::uint8_t* out) {
  const std::size_t c = raw.channels;
  // For grey, all three colour outputs read sample 0, and alpha, if present, is sample 1. One or
  // three channels therefore give an opaque picture, two or four carry alpha.
  const std::size_t g = raw.grey ? 0 : 1, b = raw.grey ? 0 : 2;
  const std::size_t alpha = raw.grey ? 1 : 3;
  const bool has_alpha = c > alpha;
  lq::par::for_rows(raw.height, [&](std::size_t y) {
    const T* p = src + y * raw.width * c;
    std::uint8_t* o = out + y * raw.width * 4;
    // The source steps by its full channel count, so samples after alpha are passed over.
    for (std::size_t x = 0; x < raw.width; ++x, p += c, o += 4) {
      o[0] = to8(p[0]);
      o[1] = to8(p[g]);
      o[2] = to8(p[b]);
      o[3] = has_alpha ? to8(p[alpha]) : 255;
    }
  });
}

// Takes the decoder's result as it comes, so both readers below share the passing on of errors and
// the conversion.
std::expected<Rgba8Image, std::string> to_rgba8(std::expected<detail::DecodedFile, std::string> decoded) {
  if (!decoded) return std::unexpected(decoded.error());
  const RawImage& raw = decoded->image;
  Rgba8Image out;
  out.width = static_cast<std::uint32_t>(raw.width);
  out.height = static_cast<std::uint32_t>(raw.height);
  out.pixels.resize(lq::checked_mul(raw.width, raw.height, 4));
  // Only the vector that matches `kind` is read; the overloads of to8 then follow from its element
  // type.
  switch (raw.kind) {
    case RawImage::Kind::U8: fill(raw.u8.data(), raw, out.pixels.data()); break;
    case RawImage::Kind::U16: fill(raw.u16.data(), raw, out.pixels.data()); break;
    case RawImage::Kind::F32: fill(raw.f32.data(), raw, out.pixels.data()); break;
  }
  return out;
}

using FilePtr = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

}  // namespace

std::expected<Rgba8Image, std::string> decode_png_rgba8(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return std::unexpected(std::string("the PNG data is empty"));
  // fmemopen wants a mutable pointer, but mode "rb" only reads. The stream uses the caller's bytes
  // in place and is closed before this function returns.
  FilePtr file(::fmemopen(const_cast<std::uint8_t*>(bytes.data()), bytes.size(), "rb"), &std::fclose);
  if (!file) return std::unexpected(core::os_error_text(errno));
  return to_rgba8(detail::decode_png(file.get()));
}

std::expected<Rgba8Image, std::string> read_rgba8_file(const std::string& path) {
  // A C path ends at its first NUL, so the name opened could differ from the one whose extension
  // is examined below.
  if (path.find('\0') != std::string::npos) return std::unexpected(core::os_error_text(EINVAL));
  std::string ext = std::filesystem::path(path).extension().string();
  // The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF.
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The extension alone picks the decoder, before the file is opened, so an unknown one is
  // reported even if the file does not exist.
  auto* decode = ext == ".png"                     ? &detail::decode_png
                 : ext == ".jpg" || ext == ".jpeg" ? &detail::decode_jpeg
                 : ext == ".tif" || ext == ".tiff" ? &detail::decode_tiff
                                                   : nullptr;
  if (!decode) return std::unexpected(std::string("The image format could not be determined from the file extension"));
  auto opened = core::open_regular_stream(path);
  if (!opened) return std::unexpected(opened.error().message());
  // From here the stream is owned and gets closed on return, whether decoding succeeds or not.
  FilePtr file(*opened, &std::fclose);
  return to_rgba8(decode(file.get()));
}

}  // namespace lq::app

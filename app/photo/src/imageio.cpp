// read_photo: recognise the format, decode, turn upright, widen to 16-bit RGB, convert into
// the working space and read the EXIF block.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>

#include <fmt/format.h>

#include "decoders.h"
#include "lq/app/photo.h"
#include "lq/core/allocator.h"
#include "lq/core/files/read.h"
#include "lq/core/numeric.h"
#include "lq/core/par.h"
#include "text.h"

namespace lq::app {
namespace {

using detail::RawImage;

// Reads a photo from disk into upright 16-bit RGB together with its colour decision and EXIF
// block. read_photo opens the stream and read_photo_stream does the work: it picks a decoder from
// the first bytes, or from the extension if they say nothing. The decoded pixels are then turned
// and widened in one pass, and only after that does the profile's open transform run, since it
// needs 16-bit RGB. Errors travel back as text for the user. Formats that are recognised but not
// decoded are kept apart so that the message can name them.
enum class Format { None, Jpeg, Png, Tiff, Other };

struct Recognised {
  Format format = Format::None;
  std::string name;  // the format's name, for formats we cannot decode
};

Recognised from_signature(const std::uint8_t* b, std::size_t n) {
  // Compares the length first, so a file shorter than a signature is not read past its n bytes.
  auto starts = [&](std::initializer_list<std::uint8_t> sig) {
    return n >= sig.size() && std::equal(sig.begin(), sig.end(), b);
  };
  if (starts({0xFF, 0xD8, 0xFF})) return {Format::Jpeg, "Jpeg"};
  if (starts({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) return {Format::Png, "Png"};
  // 42 marks a classic TIFF and 43 a BigTIFF, each in little-endian (II) and big-endian (MM) byte
  // order.
  if (starts({'I', 'I', 42, 0}) || starts({'M', 'M', 0, 42}) || starts({'I', 'I', 43, 0}) || starts({'M', 'M', 0, 43}))
    return {Format::Tiff, "Tiff"};
  if (starts({'G', 'I', 'F', '8'})) return {Format::Other, "Gif"};
  if (starts({'B', 'M'})) return {Format::Other, "Bmp"};
  // RIFF is a general container, so the type at bytes 8 to 11 has to match too. Bytes 4 to 7 hold
  // a length and are ignored.
  if (n >= 12 && std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, "WEBP", 4) == 0) return {Format::Other, "WebP"};
  if (starts({0, 0, 1, 0})) return {Format::Other, "Ico"};
  if (starts({'q', 'o', 'i', 'f'})) return {Format::Other, "Qoi"};
  if (starts({0x76, 0x2F, 0x31, 0x01})) return {Format::Other, "OpenExr"};
  if (starts({'#', '?', 'R', 'A', 'D', 'I', 'A', 'N', 'C', 'E'})) return {Format::Other, "Hdr"};
  return {};
}

// Used when the signature is unknown. It is also the sole way to name formats such as tga, dds or
// pbm, which from_signature does not test. A name like ".png" has no extension for std::filesystem
// and yields None.
Recognised from_extension(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  if (ext.empty()) return {};
  ext.erase(0, 1);
  // std::tolower needs an unsigned char value; a negative char from a non-ASCII name would be
  // undefined behaviour.
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (ext == "jpg" || ext == "jpeg") return {Format::Jpeg, "Jpeg"};
  if (ext == "png") return {Format::Png, "Png"};
  if (ext == "tif" || ext == "tiff") return {Format::Tiff, "Tiff"};
  static const std::pair<const char*, const char*> others[] = {{"gif", "Gif"},     {"bmp", "Bmp"},   {"webp", "WebP"},
                                                               {"ico", "Ico"},     {"qoi", "Qoi"},   {"exr", "OpenExr"},
                                                               {"hdr", "Hdr"},     {"tga", "Tga"},   {"dds", "Dds"},
                                                               {"ff", "Farbfeld"}, {"avif", "Avif"}, {"pbm", "Pnm"},
                                                               {"pgm", "Pnm"},     {"ppm", "Pnm"},   {"pam", "Pnm"}};
  for (const auto& [e, name] : others)
    if (ext == e) return {Format::Other, name};
  return {};
}

std::string cannot_read(const std::string& why) { return "Cannot read this file: " + why; }

// Where output pixel (x, y) of row y comes from, as a start and a step along the row.
struct RowWalk {
  // The source position of the row's first output pixel, then the step for each further one. One
  // of dx and dy is 0 and the other is 1 or -1.
  std::ptrdiff_t x0, y0, dx, dy;
};

// w and h are the source's size. Orientation 6 on a 4 x 3 source gives a 3 x 4 result: output row
// 0 starts at source (0, 2) and steps up to (0, 0), so the left column read from the bottom
// becomes the top row. Values outside 2 to 8 fall to the default and leave the picture as it is.
RowWalk walk_for(std::uint16_t orientation, std::ptrdiff_t w, std::ptrdiff_t h, std::ptrdiff_t y) {
  switch (orientation) {
    case 2: return {w - 1, y, -1, 0};          // mirror left-right
    case 3: return {w - 1, h - 1 - y, -1, 0};  // rotate 180
    case 4: return {0, h - 1 - y, 1, 0};       // mirror top-bottom
    case 5: return {y, 0, 0, 1};               // transpose
    case 6: return {y, h - 1, 0, -1};          // rotate 90 clockwise
    case 7: return {w - 1 - y, h - 1, 0, -1};  // transverse
    case 8: return {w - 1 - y, 0, 0, 1};       // rotate 90 counter-clockwise
    default: return {0, y, 1, 0};
  }
}

// Must cover the same values as the cases in walk_for, because to_upright_rgb16 skips the walk
// when this is false.
bool turns(std::uint16_t orientation) { return orientation >= 2 && orientation <= 8; }
bool swaps_axes(std::uint16_t orientation) { return orientation >= 5 && orientation <= 8; }

// Each output row follows its own walk through the source, so rows can be filled in parallel. Grey
// pictures read sample 0 for all three channels, and a trailing alpha sample is stepped over by c
// but not read.
template <class T, class Widen>
void widen_rows(const T* src, const RawImage& raw, std::uint16_t orientation, std::size_t out_w, std::size_t out_h,
                std::uint16_t* out, Widen widen) {
  const std::size_t c = raw.channels;
  const std::size_t g = raw.grey ? 0 : 1, b = raw.grey ? 0 : 2;
  const auto w = static_cast<std::ptrdiff_t>(raw.width), h = static_cast<std::ptrdiff_t>(raw.height);
  lq::par::for_rows(out_h, [&](std::size_t y) {
    const RowWalk r = walk_for(orientation, w, h, static_cast<std::ptrdiff_t>(y));
    std::uint16_t* o = out + y * out_w * 3;
    // Signed, because a backward walk ends at -1 after its last pixel; that position is computed
    // but not read.
    std::ptrdiff_t sx = r.x0, sy = r.y0;
    for (std::size_t x = 0; x < out_w; ++x, sx += r.dx, sy += r.dy) {
      const T* p = src + (static_cast<std::size_t>(sy) * raw.width + static_cast<std::size_t>(sx)) * c;
      o[3 * x] = widen(p[0]);
      o[3 * x + 1] = widen(p[g]);
      o[3 * x + 2] = widen(p[b]);
    }
  });
}

// Upright 16-bit RGB: 8-bit v becomes v * 257, floats are clamped to 0..1 (+inf to 1, NaN to 0)
// and scaled, grey
// fills all three channels and alpha is dropped. 16-bit RGB already upright is taken over.
lq::Samples16 to_upright_rgb16(RawImage raw, std::uint16_t orientation, std::size_t& out_w, std::size_t& out_h) {
  // Both sizes are set before the early return below, so the caller has them on either path.
  out_w = swaps_axes(orientation) ? raw.height : raw.width;
  out_h = swaps_axes(orientation) ? raw.width : raw.height;
  if (raw.kind == RawImage::Kind::U16 && raw.channels == 3 && !raw.grey && !turns(orientation))
    return std::move(raw.u16);
  // Left unset: the rows below write every sample, in parallel, and fault their pages in there.
  lq::Samples16 out(lq::checked_mul(out_w, out_h, 3));
  switch (raw.kind) {
    case RawImage::Kind::U8:
      // Multiplying by 257 repeats the byte in both halves, so 255 becomes exactly 65,535 and 128
      // becomes 32,896.
      widen_rows(raw.u8.data(), raw, orientation, out_w, out_h, out.data(),
                 [](std::uint8_t v) { return static_cast<std::uint16_t>(v * 257); });
      break;
    case RawImage::Kind::U16:
      widen_rows(raw.u16.data(), raw, orientation, out_w, out_h, out.data(), [](std::uint16_t v) { return v; });
      break;
    case RawImage::Kind::F32:
      // Rounds to nearest: 0.5 scales to 32,767.5 and is stored as 32,768.
      widen_rows(raw.f32.data(), raw, orientation, out_w, out_h, out.data(),
                 [](float v) { return static_cast<std::uint16_t>(lq::round_half_away(clamp_sample01(v) * 65535.0)); });
      break;
  }
  return out;
}

// Records the file's own depth, which the widened samples no longer show. write_photo_with uses it
// to choose between 8-bit and 16-bit PNG.
std::uint8_t bits_of(const RawImage& raw) {
  switch (raw.kind) {
    case RawImage::Kind::U16: return 16;
    case RawImage::Kind::F32: return 32;
    default: return 8;
  }
}

}  // namespace

namespace detail {
lq::Samples16 sample_buffer(std::size_t n) {
  lq::Samples16 v(n);
  // n counts samples, while touch_pages is given a length in bytes.
  lq::touch_pages(v.data(), n * sizeof(std::uint16_t));
  return v;
}

// Multiplies step by step and treats overflow as over the limit, so huge header values cannot wrap
// round to a small size. 50,000 x 50,000 with 3 channels of 2 bytes comes to 15,000,000,000 bytes.
// A side of zero needs no memory and passes; this check does not judge it otherwise.
bool within_decode_limit(std::uint64_t width, std::uint64_t height, std::uint64_t channels, std::uint64_t bytes) {
  std::uint64_t n = 0;
  if (width == 0 || height == 0) return true;
  if (__builtin_mul_overflow(width, height, &n) || __builtin_mul_overflow(n, channels, &n) ||
      __builtin_mul_overflow(n, bytes, &n))
    return false;
  return n <= kDecodeMemoryLimit;
}
}  // namespace detail

std::expected<DecodedPhoto, std::string> detail::read_photo_stream(std::FILE* file, const std::string& path) {
  // Sixteen bytes cover the longest test in from_signature, the 12 bytes of WebP. A shorter file
  // is fine, as got says how much was read.
  std::uint8_t head[16];
  const std::size_t got = std::fread(head, 1, sizeof head, file);
  if (std::ferror(file)) return std::unexpected(core::os_error_text(errno));
  // Goes back to the start so that the decoder sees the signature bytes again.
  if (std::fseek(file, 0, SEEK_SET) != 0) return std::unexpected(core::os_error_text(errno));
  Recognised fmt = from_signature(head, got);
  // The content outranks the name: a PNG saved as .jpg is decoded as PNG.
  if (fmt.format == Format::None) fmt = from_extension(path);
  if (fmt.format == Format::None) return std::unexpected(cannot_read("The image format could not be determined"));
  if (fmt.format == Format::Other)
    return std::unexpected(cannot_read(fmt::format("The image format {} is not supported", fmt.name)));

  // None and Other have returned above, so the last branch can only be TIFF.
  auto decoded = fmt.format == Format::Jpeg  ? detail::decode_jpeg(file)
                 : fmt.format == Format::Png ? detail::decode_png(file)
                                             : detail::decode_tiff(file);
  if (!decoded) return std::unexpected(cannot_read(decoded.error()));

  // A profile followed by stray bytes is kept at the size its header declares, so that writers
  // which check the size (PNG) carry it on.
  if (auto& icc = decoded->icc; icc && icc->size() >= 132) {
    const std::size_t declared = (std::size_t{(*icc)[0]} << 24) | (std::size_t{(*icc)[1]} << 16) |
                                 (std::size_t{(*icc)[2]} << 8) | std::size_t{(*icc)[3]};
    // Cuts but does not extend: 3,200 bytes that declare 3,144 are trimmed to 3,144. A declared
    // size above the actual one stays, and apply_colour_profile then reports the profile as
    // unreadable.
    if (declared >= 132 && declared < icc->size()) icc->resize(declared);
  }
  std::optional<ExifBlock> exif;
  // A block delivered by the decoder comes first. For a TIFF without one, the tags are read from
  // the file itself, so the stream must still be open.
  if (decoded->exif) exif = parse_exif(*decoded->exif);
  else if (fmt.format == Format::Tiff) exif = extract_exif(file);
  // For TIFF the decoder reports the orientation, for the others the EXIF block does. A missing
  // value means 1, upright.
  std::uint16_t orientation = 1;
  if (fmt.format == Format::Tiff) orientation = decoded->orientation.value_or(1);
  else if (decoded->exif && exif) orientation = exif_orientation(*exif).value_or(1);

  DecodedPhoto photo;
  photo.bits = bits_of(decoded->image);
  std::size_t w = 0, h = 0;
  lq::Samples16 samples = to_upright_rgb16(std::move(decoded->image), orientation, w, h);

  ProfileDecision colour = decoded->icc ? apply_colour_profile(std::span<const std::uint8_t>(*decoded->icc))
                                        : apply_colour_profile(std::nullopt);
  // Runs in place and has to come before the samples are moved into the image below.
  if (colour.open_transform) convert_chunks_parallel(samples, *colour.open_transform);
  photo.meta.colour = std::move(colour.colour);
  photo.meta.exif = std::move(exif);
  photo.image = lq::core::wrap_rgb16(w, h, std::move(samples));
  return photo;
}

std::expected<DecodedPhoto, std::string> read_photo(const std::string& path) {
  auto opened = core::open_regular_stream(path);
  if (!opened) return std::unexpected(opened.error().message());
  // Closes the file on every way out, including when the decoder returns an error.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(*opened, &std::fclose);
  // stdio allows the buffer to be set only before the first read, so this has to precede
  // read_photo_stream.
  std::setvbuf(file.get(), nullptr, _IOFBF, 8192);
  return detail::read_photo_stream(file.get(), path);
}

}  // namespace lq::app

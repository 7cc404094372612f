/*
 * Reads and writes the tool's images, choosing the format from the path's extension. A raw float
 * file is read and written here, a PNG is encoded here with libpng, and other pictures go to the
 * photo functions declared in commands.h. Both encoders build their bytes in memory and hand them
 * to one shared file writer, and failures come back as text for the caller to print.
 */
#include <png.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <bit>
#include <iterator>

#include "commands.h"
#include "lq/core/files/write.h"
#include "lq/core/numeric.h"

namespace lqcore {
namespace {

// The match is exact, case included, and `ext` carries its dot: "a.raw" matches ".raw", "a.RAW"
// does not.
bool has_extension(const std::string& path, const char* ext) { return std::filesystem::path(path).extension() == ext; }

// Assembles the value byte by byte, lowest first, so the result does not depend on the host's byte
// order: 2, 1, 0, 0 gives 258.
std::uint32_t get_u32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Writes the head bytes and then the data to `path`, through a temporary file of its own.
std::expected<void, std::string> write_bytes(const std::string& path, const void* data, std::size_t size,
                                             const void* head = nullptr, std::size_t head_size = 0) {
  auto written = lq::core::write_file_safely(path, [&](std::FILE* f) -> std::expected<void, std::string> {
    // An absent head is skipped by its zero size, so the null pointer never reaches fwrite. A
    // short write returns an error from the callback.
    if ((head_size > 0 && std::fwrite(head, 1, head_size, f) != head_size) || std::fwrite(data, 1, size, f) != size)
      return std::unexpected(lq::core::os_error_text(errno));
    return {};
  });
  if (!written) return std::unexpected("cannot write " + path + ": " + written.error().message());
  return {};
}

std::expected<lq::core::RgbaImage, std::string> read_raw(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot open " + path);
  unsigned char head[8];
  if (!in.read(reinterpret_cast<char*>(head), 8)) return std::unexpected("not a raw float image: " + path);
  const std::size_t w = get_u32(head), h = get_u32(head + 4);
  if (w == 0 || h == 0) return std::unexpected("not a raw float image: " + path);
  const auto size = std::filesystem::file_size(path);
  // The size must match exactly, so truncated files and trailing bytes are both refused before the
  // pixel buffer is allocated. A 2x3 picture needs 8 + 2 * 3 * 16 = 104 bytes.
  if (size != 8 + static_cast<std::uintmax_t>(w) * h * 16)
    return std::unexpected("raw image size does not match its header: " + path);
  lq::Floats px(lq::checked_mul(w, h, 4));
  // The file's little-endian floats are read straight into memory with no byte swap, which is
  // right only on a little-endian host.
  static_assert(std::endian::native == std::endian::little);
  in.read(reinterpret_cast<char*>(px.data()), static_cast<std::streamsize>(px.size() * 4));
  if (!in) return std::unexpected("cannot read " + path);
  return lq::core::RgbaImage(w, h, std::move(px));
}

std::expected<void, std::string> write_png(const lq::core::RgbaImage& image, const std::string& path) {
  const auto bytes = lq::core::image_to_8bit(image, 4);
  png_image img;
  // libpng requires the unused fields, its opaque pointer among them, to be zero before the first
  // call.
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  img.width = static_cast<png_uint_32>(image.width);
  img.height = static_cast<png_uint_32>(image.height);
  img.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // This first pass only measures the encoded size; the second encodes into a buffer of that size
  // and updates `size` to the bytes written. The zero stride means tightly packed rows.
  if (!png_image_write_get_memory_size(img, size, 0, bytes.data(), 0, nullptr))
    return std::unexpected(std::string("cannot encode PNG: ") + img.message);
  std::vector<std::uint8_t> out(size);
  if (!png_image_write_to_memory(&img, out.data(), &size, 0, bytes.data(), 0, nullptr))
    return std::unexpected(std::string("cannot encode PNG: ") + img.message);
  return write_bytes(path, out.data(), size);
}

}  // namespace

std::expected<lq::core::RgbaImage, std::string> read_image(const std::string& path) {
  // Every photo file goes through the program's own decoder (8- and 16-bit, profiles, EXIF).
  if (has_extension(path, ".raw")) return read_raw(path);
  return read_photo_image(path);
}

std::expected<void, std::string> write_image(const lq::core::RgbaImage& image, const std::string& path) {
  if (has_extension(path, ".raw")) {
    unsigned char head[8];
    const std::uint32_t w = static_cast<std::uint32_t>(image.width), h = static_cast<std::uint32_t>(image.height);
    for (int i = 0; i < 4; ++i) {
      // Lowest byte first, the order get_u32 reads back.
      head[i] = static_cast<unsigned char>(w >> (8 * i));
      head[4 + i] = static_cast<unsigned char>(h >> (8 * i));
    }
    return write_bytes(path, image.pixels.data(), image.pixels.size() * 4, head, 8);
  }
  if (writes_srgb16(path)) return write_photo_image(image, path);
  // Any remaining path gets PNG data, whatever its extension.
  return write_png(image, path);
}

bool writes_srgb16(const std::string& path) { return is_photo_path(path) && !has_extension(path, ".png"); }

std::expected<std::string, std::string> read_text_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot open " + path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace lqcore

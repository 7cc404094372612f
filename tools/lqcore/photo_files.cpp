// Photo files for lqcore: JPEG, PNG and TIFF read and written through the photo library, with
// their colour profile and EXIF block when a photo is converted to another photo format.
#include <cmath>
#include <filesystem>

#include "commands.h"
#include "lq/app/photo.h"
#include "lq/core/numeric.h"
#include "lq/core/par.h"

namespace lqcore {
namespace {

namespace fs = std::filesystem;

std::string lower_extension(const std::string& path) {
  std::string ext = fs::path(path).extension().string();
  // tolower is undefined for negative values other than EOF, and char may be signed, so the byte
  // passes through unsigned char first.
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

}  // namespace

// Judges by the name alone and opens nothing: `A.TIFF` passes, a name without an extension fails.
bool is_photo_path(const std::string& path) {
  const std::string ext = lower_extension(path);
  return ext == ".jpg" || ext == ".jpeg" || ext == ".png" || ext == ".tif" || ext == ".tiff";
}

std::expected<lq::core::RgbaImage, std::string> read_photo_image(const std::string& path) {
  auto photo = lq::app::read_photo(path);
  if (!photo) return std::unexpected(photo.error());
  // The region spans the full frame. Only pixels leave here; the photo's bits and meta are
  // dropped, so a later write_photo_image cannot restore them.
  return lq::core::source_region(photo->image, {0, 0, photo->image.width, photo->image.height});
}

std::expected<void, std::string> write_photo_image(const lq::core::RgbaImage& image, const std::string& path) {
  std::vector<std::uint16_t> samples(lq::checked_mul(image.width, image.height, 3));
  lq::par::for_rows(image.height, [&](std::size_t y) {
    // Row y fills its own slice of three samples per pixel: at width 100, row 2 starts at sample
    // 600. Slices never overlap, so rows may run in any order or at once.
    lq::app::encode_srgb16_pixels(image.row(y), samples.data() + y * image.width * 3, image.width);
  });
  return write_photo_samples(std::move(samples), image.width, image.height, path);
}

std::expected<void, std::string> write_photo_samples(std::vector<std::uint16_t> samples, std::size_t width,
                                                     std::size_t height, const std::string& path) {
  // The empty PhotoMeta means no source profile or EXIF is passed on.
  return lq::app::write_photo(path, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                              std::move(samples), 8, lq::app::PhotoMeta{});
}

// Hands over the pixels as read, without the RgbaImage step of read_photo_image, together with the
// source's own bits and meta.
std::expected<void, std::string> convert_photo(const std::string& in, const std::string& out) {
  auto photo = lq::app::read_photo(in);
  if (!photo) return std::unexpected(photo.error());
  const auto w = static_cast<std::uint32_t>(photo->image.width), h = static_cast<std::uint32_t>(photo->image.height);
  return lq::app::write_photo_in_place(out, w, h, photo->image.pixels, photo->bits, photo->meta);
}

}  // namespace lqcore

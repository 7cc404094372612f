#include "lq/app/core/open_photo.h"

#include <algorithm>

#include "lq/core/buffer.h"
#include "lq/core/numeric.h"

namespace lq::app {
namespace {

constexpr std::size_t kProxyLongSide = 2048;

}  // namespace

lq::core::RgbaImage make_proxy(const lq::core::Rgb16Image& source) {
  const std::size_t M = std::max(source.width, source.height);
  if (M <= kProxyLongSide) return lq::core::source_region(source, {0, 0, source.width, source.height});
  const double w = lq::round_half_away(static_cast<double>(source.width) * kProxyLongSide / static_cast<double>(M));
  return lq::core::source_to_width(source, std::max<std::size_t>(1, lq::to_size(w)));
}

std::expected<OpenedPhoto, std::string> open_image_task(const std::string& path) {
  // Blocks kept from an earlier photo (its source once it is closed) would be handed to the
  // decoder's buffers of half their size, and the full-size source would then need a fresh block
  // beside them.
  lq::release_large_blocks();
  auto photo = read_photo(path);
  if (!photo) return std::unexpected(std::move(photo.error()));
  lq::core::RgbaImage proxy = make_proxy(photo->image);
  return OpenedPhoto{std::move(*photo), std::move(proxy)};
}

}  // namespace lq::app

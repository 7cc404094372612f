// The open photo prepared at a preview width: scaled, quantised to 8-bit sRGB and decoded again,
// so that the native engine and the page's own pipeline start from the same 8-bit pixels.
#include <algorithm>

#include "lq/app/icc.h"
#include "lq/app/render/renders.h"

namespace lq::app {

namespace {

std::size_t clamp_preview_width(std::size_t width) { return std::clamp<std::size_t>(width, 64, 8192); }

}  // namespace

void apply_display_transform(const Document& document, std::span<std::uint8_t> bytes) {
  if (const auto& transform = document.photo_info.colour.display_transform)
    convert_rgba8_chunks_parallel(bytes, *transform);
}

std::shared_ptr<const PreviewSource> prepare_preview_source(const Document& document,
                                                            const lq::core::Rgb16Image& source, PreviewCache& cache,
                                                            std::size_t width) {
  const auto key = static_cast<std::uint32_t>(clamp_preview_width(width));
  {
    auto map = cache.lock();
    if (map) {
      if (auto it = map->find(key); it != map->end()) return it->second;
    }
  }
  lq::Bytes bytes = lq::core::image_to_8bit(lq::core::source_to_width(source, key), 4);
  const std::size_t w = std::min<std::size_t>(source.width, key);
  const std::size_t h = bytes.size() / (4 * w);
  lq::core::RgbaImage image = lq::core::image_from_srgb8(bytes, w, h, 4);
  apply_display_transform(document, bytes);
  auto made = std::make_shared<const PreviewSource>(PreviewSource{std::move(bytes), std::move(image)});

  auto map = cache.lock();
  if (!map) return made;
  if (map->size() >= kPreviewCacheEntries) map->clear();
  (*map)[key] = made;
  return made;
}

}  // namespace lq::app

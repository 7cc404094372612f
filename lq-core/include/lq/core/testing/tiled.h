#pragma once
// Tests of the full-size road: the tiles of a whole picture rendered after a record pass on
// the picture itself, assembled into one image to compare with the whole render.
#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>

#include "lq/core/tiles.h"

namespace lq::core::testing {

struct TiledResult {
  RgbaImage image;
  std::size_t tiles = 0;
  std::shared_ptr<TileCache> cache;
};

// None when the record pass or a tile fails.
inline std::optional<TiledResult> render_whole_picture_in_tiles(const RgbaImage& picture,
                                                                std::span<const StepDto> steps) {
  auto cache = record_tile_stats(picture, picture.width, steps, true, nullptr, nullptr, nullptr);
  if (!cache) return std::nullopt;
  TiledResult result{new_image(picture.width, picture.height), 0, *cache};
  auto done = render_tiled(
      **cache, picture.width, picture.height, PixelRect{0, 0, picture.width, picture.height}, steps, true, nullptr,
      [&](const PixelRect& r) { return crop_image(picture, r.x, r.y, r.width, r.height); },
      [&](RenderedTile t) {
        ++result.tiles;
        for (std::size_t y = 0; y < t.height; ++y)
          std::copy_n(t.image.row(y), t.width * 4, result.image.row(t.y + y) + t.x * 4);
      },
      [](std::size_t, std::size_t) {});
  if (!done) return std::nullopt;
  return result;
}

}  // namespace lq::core::testing

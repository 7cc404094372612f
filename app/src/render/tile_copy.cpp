/*
 * Copies rendered tiles of float RGBA pixels into the picture of a larger region. Tile and region
 * share one coordinate system, and a tile's pixels may sit at an offset inside a larger rendered
 * area. Both copies check the fit before they write a row, and the one that takes bare floats
 * wraps them as a tile and hands over to the other.
 */
#include "lq/app/render/tile_copy.h"

#include <algorithm>

#include "lq/core/numeric.h"

namespace lq::app {

// Sizes and origins are compared before they are subtracted, so the unsigned differences cannot
// wrap. With area x 100 and width 50, a tile at 130 of width 30 fails: 30 > 20.
bool tile_fits(const lq::core::PixelRect& area, const lq::core::RenderedTile& tile) {
  const bool inside = tile.x >= area.x && tile.y >= area.y && tile.width <= area.width && tile.height <= area.height &&
                      tile.x - area.x <= area.width - tile.width && tile.y - area.y <= area.height - tile.height;
  const lq::core::TilePixels& px = tile.image;
  const bool held = px.offset_x <= px.region.width && tile.width <= px.region.width - px.offset_x &&
                    px.offset_y <= px.region.height && tile.height <= px.region.height - px.offset_y;
  return inside && held;
}

void copy_tile_rows(lq::core::RgbaImage& out, const lq::core::PixelRect& region, const lq::core::RenderedTile& tile) {
  lq::check(tile_fits(region, tile) && out.width == region.width && out.height == region.height,
            "copy_tile_rows: the tile does not fit the region");
  const lq::core::TilePixels& px = tile.image;
  const std::size_t row_floats = tile.width * 4;
  for (std::size_t r = 0; r < tile.height; ++r) {
    const float* src = px.row(r);
    // A tile at x 300 in a region starting at 256 begins 44 pixels, or 176 floats, into the row.
    std::copy(src, src + row_floats, out.row(tile.y + r - region.y) + (tile.x - region.x) * 4);
  }
}

void copy_tile_rows(lq::core::RgbaImage& out, const lq::core::PixelRect& region, const lq::core::PixelRect& tile,
                    lq::Floats pixels) {
  // Tested before the image is built from the floats; an empty tile is refused here.
  lq::check(tile.width > 0 && tile.height > 0 && pixels.size() == lq::checked_mul(tile.width, tile.height, 4),
            "copy_tile_rows: the tile does not fit the region");
  copy_tile_rows(out, region,
                 lq::core::RenderedTile{tile.x,
                                        tile.y,
                                        tile.width,
                                        tile.height,
                                        {lq::core::RgbaImage(tile.width, tile.height, std::move(pixels)), 0, 0}});
}

}  // namespace lq::app

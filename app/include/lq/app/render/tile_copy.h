#pragma once
// The region render's tile copies into the region's output image.
#include "lq/core/buffer.h"
#include "lq/core/image.h"
#include "lq/core/tiles.h"

namespace lq::app {

// Whether a rendered tile lies wholly inside `area` and its pixels hold the tile's rows: what a
// copy into the area's output checks first.
bool tile_fits(const lq::core::PixelRect& area, const lq::core::RenderedTile& tile);

// The region render's tile callback: copies a finished tile (its rectangle in picture
// coordinates, four floats per pixel, rows of the tile's width) into the region's output image
// and frees the tile's pixels. A tile outside the region, or of the wrong size, is a programming
// error and panics rather than writing past the image.
void copy_tile_rows(lq::core::RgbaImage& out, const lq::core::PixelRect& region, const lq::core::PixelRect& tile,
                    lq::Floats pixels);
// The same for a tile as the tiled render delivers it (read through its rendered region).
void copy_tile_rows(lq::core::RgbaImage& out, const lq::core::PixelRect& region, const lq::core::RenderedTile& tile);

}  // namespace lq::app

#pragma once
// Applying a warp model to pixels: a whole picture, or one rectangle of the warped full-size
// picture read from only the part of the source it needs.
#include <array>
#include <cstddef>
#include <functional>

#include "lq/core/image.h"
#include "lq/core/portrait/warp.h"

namespace lq::core {

// One pixel of the image at pixel position (x, y), bilinear, positions limited to the picture.
std::array<float, 4> sample_rgba_bilinear(const RgbaImage& image, double x, double y);
// A warped copy of the whole picture.
RgbaImage warp_image(const WarpModel& warp, const RgbaImage& image);
// Reads any rectangle of the unwarped full-size picture.
using PictureSource = std::function<RgbaImage(const PixelRect&)>;
// The rectangle `region` of the warped full_width x full_height picture.
RgbaImage warp_region(const WarpModel& warp, const PixelRect& region, std::size_t full_width, std::size_t full_height,
                      const PictureSource& source);
// The source rectangle warp_region reads for `region` (clipped to the picture).
PixelRect warp_source_rect(const WarpModel& warp, const PixelRect& region, std::size_t full_width,
                           std::size_t full_height);

}  // namespace lq::core

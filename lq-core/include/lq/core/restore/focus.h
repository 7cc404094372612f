#pragma once
// The focus map: where a photograph is sharp, relative to its own low level of detail.
#include <cstddef>
#include "lq/core/buffer.h"
#include "lq/core/image.h"

namespace lq::core {

// out_w x out_h values in 0..1 (1 = in focus), row-major. Zeros for an empty output or a
// picture of 3 pixels or fewer along a side.
Floats focus_map(const RgbaImage& image, std::size_t out_w, std::size_t out_h);

}  // namespace lq::core

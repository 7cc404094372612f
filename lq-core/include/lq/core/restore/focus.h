#pragma once
// Where a photograph is sharp: 0 (soft, out of focus or plain) .. 1 (in focus, detailed).
#include <cstddef>
#include <vector>

#include "lq/core/image.h"

namespace lq::core {

// out_w x out_h values in 0..1, smooth enough to serve as a mask.
std::vector<float> focus_map(const RgbaImage& image, std::size_t out_w, std::size_t out_h);

}  // namespace lq::core

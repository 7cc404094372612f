#pragma once
// The noise level of a picture, measured from its gamma luma before noise reduction.
#include <span>

namespace lq::core {

// The noise level from the luma x and its blur y (radius 1): the median of |x - y| over every
// third pixel, read from a 512-bin histogram over 0..0.1, scaled from a median absolute
// deviation to a standard deviation, times 1.6, and kept within 0.002..0.08.
double noise_level(std::span<const float> luma, std::span<const float> blurred);

}  // namespace lq::core

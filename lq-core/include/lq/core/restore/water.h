#pragma once
// Water: finding the line at which a photograph's lower part mirrors its upper part, and the
// haze statistics of the water-reflection filter.
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "lq/core/buffer.h"
#include "lq/core/image.h"

namespace lq::core {

struct Waterline {
  double position = 0.0;  // row of the line / working height, 0.15 .. 0.9
  double score = 0.0;     // at least 0.1
};

std::optional<Waterline> detect_waterline(const RgbaImage& image);

// 2r + 1 normalised Gaussian weights, r = max(1, ceil(3 sigma)).
std::vector<double> gaussian_taps(double sigma);
// Separable Gaussian: along rows with sigma_x, then along columns with sigma_y; edges clamped.
Floats blur_xy(std::span<const float> plane, std::size_t width, std::size_t height, double sigma_x, double sigma_y);

// [gx, gy, then gy x gx dark levels row by row] of an image.
std::vector<double> haze_grid(const RgbaImage& image);
// True when a list is a whole haze grid: gx, gy >= 2 and 2 + gx * gy values.
bool is_haze_grid(std::span<const double> grid);

}  // namespace lq::core

#pragma once
// Whole-picture statistics that a few filters measure before they change a pixel. Each one
// answers a vector of doubles, the form in which the tile cache stores and replays it.
#include <cstddef>
#include <span>
#include <vector>

#include "lq/core/image.h"

namespace lq::core {

inline constexpr std::size_t kMeanColourLength = 3;
inline constexpr std::size_t kRobustStatsLength = 22;
inline constexpr std::size_t kPlaneSumsLength = 4;
inline constexpr std::size_t kHistogramLength = 260;

// Weighted mean of the gamma-encoded colour over every seventh pixel: (R', G', B'). A weight
// sum of 1 or less gives the fixed colour (0.75, 0.8, 0.86). `weights` must hold a value for
// every sampled pixel.
std::vector<double> weighted_mean_colour(std::span<const float> pixels, std::span<const float> weights);

// Smooth sky background model: three quadratic surfaces over (u, v) fitted to the darker
// quarter of each cell of a coarse grid, darker outliers rejected, and their floors.
// Entries 0-5 red, 6-11 green, 12-17 blue surface coefficients (1, u, v, u^2, uv, v^2);
// 18-20 the channel floors; 21 the floor of their luma. `weights` holds one value per pixel;
// smoothness is 0..1.
std::vector<double> robust_channel_stats(const RgbaImage& image, std::span<const float> weights, double smoothness);

// Grey-world sums of the mid-tones (0.08 <= Y' <= 0.95) over every fourth pixel:
// (sum R', sum G', sum B', count).
std::vector<double> sum_plane_parallel(std::span<const float> pixels);

// The mid-tone sums followed by a 256-bin histogram of the gamma luma of every fourth pixel.
std::vector<double> accumulate_histogram(std::span<const float> pixels);

}  // namespace lq::core

#pragma once
// Dust spots: finding them in a photograph, their packed spot numbers, reading them back from a
// step's "spot0" … "spot59", and the Gaussian smoothing both the finder and the healer use.
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "lq/core/image.h"
#include "lq/core/restore.h"
#include "lq/core/steps.h"

namespace lq::core {

inline constexpr std::size_t kMaxDustSpots = 60;

// Up to 60 spots, best first. Never fails; a picture too small to analyse yields none.
std::vector<DustSpot> find_dust_spots(const RgbaImage& image);

// Separable Gaussian of a row-major grid, edges clamped: 2k + 1 taps, k = max(1, ceil(3 sigma)).
// A sigma that is not a positive number returns the grid unchanged.
std::vector<double> gaussian_smooth(std::span<const double> grid, std::size_t width, std::size_t height, double sigma);

// The background of pixel (x, y): the element floor(n / 2) (total order) of the luma values in
// the 21 x 21 window around it, clipped at the picture's borders.
double window_median(std::span<const double> luma, std::size_t width, std::size_t height, std::size_t x, std::size_t y);

// window_median of every pixel, computed row by row in parallel (at most 2^21 values).
std::vector<double> dust_background(std::span<const double> luma, std::size_t width, std::size_t height);

// The spot number 1000 (10001 U + V) + R of a spot, and its reading: none for a value that is
// not finite, below 1, or whose fields are out of range.
double pack_spot(const DustSpot& spot);
std::optional<DustSpot> unpack_spot(double value);

// Walks "spot0" … "spot59" of a step's parameters in order; `next` is the next key's number.
struct SpotCursor {
  std::size_t next = 0;
};
// The next key whose value unpacks to a spot, or none when the keys are used up.
std::optional<DustSpot> next_spot(const ParamMap& params, SpotCursor& cursor);
// Every spot of the step, in key order.
std::vector<DustSpot> collect_spots(const ParamMap& params);

}  // namespace lq::core

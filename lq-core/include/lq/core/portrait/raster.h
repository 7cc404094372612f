#pragma once
// Raster operations on single-channel planes of floats shared by the AI maps and their users:
// resampling, clamped box means, the guided filter and a scanline polygon fill. Planes are
// row-major (index y * width + x). The bilinear sampler lives with the maps (aimaps.h).
#include <cstddef>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "lq/core/image.h"

namespace lq::core {

// A polygon vertex in pixel units of the target mask.
struct PolygonPoint {
  double x = 0.0;
  double y = 0.0;
};

// a x b -> n x m. Area averaging when the source is larger along either axis, else bilinear
// with pixel centres aligned. A zero target side gives an empty plane.
std::vector<float> resize_plane(std::span<const float> values, std::size_t a, std::size_t b, std::size_t n,
                                std::size_t m);
// resize_plane into `out` (n x m values).
void resize_plane_into(std::span<const float> values, std::size_t a, std::size_t b, std::size_t n, std::size_t m,
                       std::span<float> out);
// Each of the four channels resized like a plane; RGBA pixels of width x height.
Floats resize_image_to(const RgbaImage& image, std::size_t width, std::size_t height);
// The rows of resize_image_to's result handed one at a time to `row(y, rgba)` (width x 4 values)
// instead of kept. Rows are made on the pool's threads, in no set order.
void resize_image_rows(const RgbaImage& image, std::size_t width, std::size_t height,
                       const std::function<void(std::size_t, std::span<const float>)>& row);
// Two passes (rows, then columns) of a clamped box mean of radius r, in single precision. Callers
// blurring many planes of one size pass a scratch buffer for the first pass.
std::vector<float> box_blur_mask(std::span<const float> values, std::size_t width, std::size_t height, std::size_t r,
                                 Floats* scratch = nullptr);
// A plane that is zero outside a window: columns x0 .. x1 - 1 and rows y0 .. y1 - 1 of the grid,
// the window's rows `stride` values apart starting at `values` (its top-left value).
struct PlaneWindow {
  const float* values = nullptr;
  std::size_t stride = 0;
  std::size_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
// box_blur_mask of the width x height plane that `window` describes, written into `out` (width x
// height values, zero on entry; only the window widened by r is written). Same values, bit for
// bit, as box_blur_mask of the whole plane: the zeros a window sum skips add nothing.
void box_blur_window(const PlaneWindow& window, std::size_t width, std::size_t height, std::size_t r,
                     std::span<float> out, Floats* scratch = nullptr);
// The clamped box mean of radius r in double precision, through a summed-area table.
std::vector<double> box_means(std::span<const double> values, std::size_t width, std::size_t height, std::size_t r);
// Working buffers of the guided filter, kept between calls that filter planes of one size (kept
// blocks of the buffer pool: no fresh memory to fault in from one stage to the next). The guide's
// two means stay with a copy of the guide and their radius, so planes refined against one guide
// compute them once.
struct GuidedScratch {
  using Doubles = std::vector<double, DefaultInitAllocator<double>>;
  Doubles table, mean_i, mean_ii, a, b;
  Floats guide;             // the guide mean_i and mean_ii belong to (empty: none yet)
  std::size_t guide_r = 0;  // and their radius
  Floats plane;             // a model output resized to the maps
};
// `count` planes of `cells` values left unset, for stages that write every value.
std::vector<Floats> unset_planes(std::size_t count, std::size_t cells);
// Edge-aware smoothing of p steered by the guide I, into `out` (width x height values).
void guided_filter_into(std::span<const float> guide, std::span<const float> input, std::size_t width,
                        std::size_t height, std::size_t r, double eps, GuidedScratch& scratch, std::span<float> out);
// Edge-aware smoothing of p steered by the guide I.
std::vector<float> guided_filter(std::span<const float> guide, std::span<const float> input, std::size_t width,
                                 std::size_t height, std::size_t r, double eps, GuidedScratch* scratch = nullptr);
// Calls span(y, x0, x1) for each run of pixels [x0, x1) of row y inside the polygon (x0 < x1).
void for_each_polygon_span(std::span<const PolygonPoint> points, std::size_t width, std::size_t height,
                           const std::function<void(std::size_t, std::size_t, std::size_t)>& span);
// 1 inside the polygon (even-odd, sampled at the centres of pixel rows), 0 elsewhere.
std::vector<float> fill_polygon_mask(std::span<const PolygonPoint> points, std::size_t width, std::size_t height);

}  // namespace lq::core

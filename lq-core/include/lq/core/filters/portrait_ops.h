#pragma once
// Plane operations the portrait and face filters share: the skin test with the optional
// "Around point" area, a blur that averages only where a weight is present, maxima and closings
// along lines, the face oval's extent in the AI maps, and AI plane lookups in picture coordinates.
#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <span>

#include "lq/core/buffer.h"
#include "lq/core/cancel.h"
#include "lq/core/filters.h"
#include "lq/core/gamma.h"
#include "lq/core/image.h"
#include "lq/core/render_context.h"
#include "lq/core/steps.h"

namespace lq::core {

// Weight of picture pixel (X, Y) of a W x H picture for the keys area, areaX, areaY, areaSize:
// 1 without an area; else full within 0.65 * size of the shorter side around the point, none
// beyond 1.15 * size.
double area_mask(double X, double Y, double W, double H, const ParamMap& params);
// Skin likeness 0..1 of a gamma-encoded colour, hue centre 25 degrees and range `skin_range`.
double skin_weight(double r, double g, double b, double skin_range);
// Per pixel of the image: the skin test times area_mask at the pixel's picture coordinates.
Floats skin_area_mask(const RgbaImage& image, const ParamMap& params, double skin_range, const Region& frame);

// blur(values * weight) / blurred_weight where blurred_weight > 0.001, else the value itself.
// `blurred_weight` is the weight blurred with the same radius.
std::expected<Floats, Cancelled> weighted_blur(const RenderContext& context, std::span<const float> values,
                                               std::span<const float> weight, std::span<const float> blurred_weight,
                                               std::size_t width, std::size_t height, double radius);

// Per pixel, the maximum of the values at p + k * (dx, dy), k = -radius..radius, inside the image.
// Directions: (1, 0), (0, 1), (1, 1), (1, -1).
Floats directional_max(std::span<const float> values, std::size_t width, std::size_t height, std::size_t radius, int dx,
                       int dy);
// How far each value lies below its closing along a line of radius `radius`, the smallest over
// the four directions: positive on small dark spots, about 0 on edges and wide dark areas.
Floats line_closing_depth(std::span<const float> values, std::size_t width, std::size_t height, std::size_t radius);

// Minimum x, minimum y, maximum x, maximum y of the face-oval landmarks; none without face points.
// An index beyond the points counts as (0.5, 0.5); NaN coordinates are skipped.
std::optional<std::array<double, 4>> face_oval_box(const AiMaps* maps);

// An AI plane read at every pixel of a width x height image: the pixel's normalised picture
// position, moved through the context's warp when there is one, sampled bilinearly on the maps'
// grid. All 0 when the plane is absent or shorter than the grid.
Floats ai_plane_at_pixels(const RenderContext& context, const AiMaps& maps, std::span<const float> plane,
                          std::size_t width, std::size_t height);
// The normalised source position of picture pixel (X, Y), through the context's warp if any.
std::array<double, 2> ai_source_position(const RenderContext& context, const Region& frame, double X, double Y);

// The gamma row kernel of the portrait filters: every pixel's linear red, green and blue are
// gamma-encoded into e, body(row, column, pixel index, e) changes e, each result is limited to
// 0..1 (non-finite -> 0) and decoded; alpha is limited to 0..1.
template <class Body>
void gamma_pixel_rows(RgbaImage& image, Body&& body) {
  if (image.pixel_count() == 0) return;
  const GammaTables& t = gamma_tables();
  const std::size_t width = image.width;
  for_each_row(image, [&](std::size_t row, std::span<float> px) {
    for (std::size_t c = 0; c < width; ++c) {
      float* p = px.data() + c * 4;
      double e[3] = {to_gamma(t, p[0]), to_gamma(t, p[1]), to_gamma(t, p[2])};
      body(row, c, row * width + c, e);
      for (int k = 0; k < 3; ++k) p[k] = static_cast<float>(to_linear(t, clamp01(e[k])));
      p[3] = static_cast<float>(clamp01(p[3]));
    }
  });
}

}  // namespace lq::core

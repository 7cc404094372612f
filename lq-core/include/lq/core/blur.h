#pragma once
// Plane blurs: the three-pass box blur (optionally replayed from a tile cache or handed to the
// graphics card) and the true Gaussian. Pixels beyond an edge repeat the nearest edge pixel.
#include <cstddef>
#include <expected>
#include <span>
#include <vector>

#include "lq/core/buffer.h"
#include "lq/core/cancel.h"
#include "lq/core/render_context.h"

namespace lq::core {

using lq::Floats;

void box_pass_line(std::span<const float> source, std::span<float> target, std::size_t r);
std::expected<Floats, Cancelled> box_blur_plane(std::span<const float> values, std::size_t width, std::size_t height,
                                                double radius, const CancelFlag* cancel);
std::vector<float> gaussian_kernel(double radius);
std::expected<Floats, Cancelled> gaussian_blur_plane(std::span<const float> values, std::size_t width,
                                                     std::size_t height, double radius, const CancelFlag* cancel);
// The Gaussians of one plane at several radii, in one parallel pass; each plane holds the bits
// gaussian_blur_plane gives at its radius.
std::expected<std::vector<Floats>, Cancelled> gaussian_blur_planes(std::span<const float> values, std::size_t width,
                                                                   std::size_t height, std::span<const double> radii,
                                                                   const CancelFlag* cancel);
// The entry the effects use: replay from the tile cache, the graphics card, or the processor.
std::expected<Floats, Cancelled> blur_plane(const RenderContext& context, std::span<const float> values,
                                            std::size_t width, std::size_t height, double radius);

}  // namespace lq::core

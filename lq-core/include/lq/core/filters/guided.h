#pragma once
// Edge-aware smoothing built from box means: the guided filter, and the halo guard that moves
// a blurred base toward the guided filter of the luma so that detail taken against it shows no
// fringes along strong edges.
#include <cstddef>
#include <expected>
#include <span>

#include "lq/core/buffer.h"
#include "lq/core/cancel.h"
#include "lq/core/render_context.h"

namespace lq::core {

// The guided filter of `input` steered by `guide` (both width x height): six `blur_plane`
// calls of `radius` in a fixed order (guide, input, guide², guide·input, then the a and b
// planes), so tile replay and cancellation behave as for any other blur.
std::expected<Floats, Cancelled> guided_filter(std::span<const float> guide, std::span<const float> input,
                                               std::size_t width, std::size_t height, double radius, double eps,
                                               const RenderContext& context);

// The regularisation the halo guard uses.
inline constexpr double kHaloGuardEps = 0.0225;

// The base moved toward the guided filter of the luma by `halo_guard` (0..1). With halo_guard
// <= 0 the base comes back untouched (the same buffer, nothing computed). `radius` is the one
// the base was blurred with.
std::expected<Floats, Cancelled> guard_mean(std::span<const float> luma, Floats base, std::size_t width,
                                            std::size_t height, double radius, double halo_guard,
                                            const RenderContext& context);

}  // namespace lq::core

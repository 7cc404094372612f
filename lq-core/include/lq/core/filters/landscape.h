#pragma once
// Landscape filters: the weight planes of nearness and sky (from the AI maps when the render
// carries them, else estimated from position and brightness), the sky-weighted blur and the
// floors of the light-pollution background model.
#include <array>
#include <cstddef>
#include <expected>
#include <span>

#include "lq/core/buffer.h"
#include "lq/core/cancel.h"
#include "lq/core/image.h"
#include "lq/core/render_context.h"

namespace lq::core {

enum class WeightKind { nearness = 0, sky = 1 };

// One weight per pixel of `image`, which lies at `frame` in the picture.
Floats ai_weight_plane(const RgbaImage& image, const RenderContext& context, const Region& frame, WeightKind kind);

// blur(values * w') / max(blur(w'), 0.0001) with w' = max(w, 0.02).
std::expected<Floats, Cancelled> sky_weighted_blur(std::span<const float> values, std::span<const float> weights,
                                                   std::size_t width, std::size_t height, double radius,
                                                   const RenderContext& context);

// Channel k: model[18 + k] * (1 - neutral) + model[21] * neutral.
std::array<double, 3> pollution_floor(std::span<const double> model, double neutral);

}  // namespace lq::core

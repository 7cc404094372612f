#pragma once
// "filter.light-zones": up to ten rotated, feathered ellipses, each with its own exposure,
// contrast, highlights, shadows, white balance, saturation, clarity, sharpness and colour tint.
// Overlapping zones add their adjustments. The work is done in gamma 2.2 on luma: colour changes
// keep the pixel's luma, tone changes act on luma and return to the channels as a ratio.
#include <cstddef>
#include <expected>

#include "lq/core/cancel.h"
#include "lq/core/image.h"
#include "lq/core/render_context.h"
#include "lq/core/restore.h"

namespace lq::core {

inline constexpr std::size_t MAX_ZONES = 10;

// The image changed in place, or Cancelled when a blur of the clarity and sharpness planes sees
// the context's flag. `param` reads the resolved step (0 for a missing key); `luma` gives the
// gamma luma plane the two planes are blurred from.
std::expected<RgbaImage, Cancelled> apply_light_zones(RgbaImage image, const ParamGetter& param,
                                                      const RenderContext& context, const LumaFunction& luma);

}  // namespace lq::core

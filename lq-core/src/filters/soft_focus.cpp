// Soft focus: each pixel is mixed toward a blurred copy of the picture (the three channels
// blurred separately in gamma) and a glow of the blurred highlights is screened over it.
#include <array>
#include <cmath>

#include "../filter_branches.h"
#include "lq/core/blur.h"

namespace lq::core {
namespace {

void soft_focus_rows(RgbaImage& image, const std::array<Floats, 3>& blurred, double mix, double glow) {
  const std::size_t width = image.width;
  for_each_row(image, [&](std::size_t row, std::span<float> px) {
    const std::size_t i0 = row * width;
    gamma_row(px, [&](std::size_t x, double r, double g, double b) -> Rgb {
      const std::size_t i = i0 + x;
      const double dr = blurred[0][i], dg = blurred[1][i], db = blurred[2][i];
      const double f = glow * smoothstep(0.55, 1.0, luma(dr, dg, db));
      const auto channel = [&](double e, double d) {
        const double q = e + (d - e) * mix;
        return 1.0 - (1.0 - q) * (1.0 - 0.6 * d * f);
      };
      return {channel(r, dr), channel(g, dg), channel(b, db)};
    });
  });
}

}  // namespace

FilterResult soft_focus_branch(std::string_view, RgbaImage image, const ParamMap& params, const RenderContext& context,
                               const FilterFrame& frame) {
  const double r = std::max(2.0, (0.002 + 0.02 * percent_param(params, "size")) * frame.L);
  std::array<Floats, 3> blurred;
  for (std::size_t c = 0; c < 3; ++c) {
    auto plane = blur_plane(context, gamma_channel_plane(image, c), image.width, image.height, r);
    if (!plane) return std::unexpected(Cancelled{});
    blurred[c] = std::move(*plane);
  }
  soft_focus_rows(image, blurred, 0.65 * percent_param(params, "amount"), percent_param(params, "highlightGlow"));
  return image;
}

}  // namespace lq::core

// Background blur: a lens-like blur with brightened highlights, weighted by the background when
// the AI maps hold a people map so the person's colours do not bleed into the blur.
#include <array>
#include <cmath>

#include "../filter_branches.h"
#include "lq/core/aimaps.h"
#include "lq/core/blur.h"
#include "lq/core/filters/portrait_ops.h"
#include "lq/core/numeric.h"

namespace lq::core {

// Replaces the colours with a blurred copy computed in gamma space. With a people map, each
// channel is multiplied by a background weight, blurred, and divided by the equally blurred
// weight, which makes it an average that mostly ignores the person.
FilterResult background_blur_branch(std::string_view, RgbaImage image, const ParamMap& params,
                                    const RenderContext& context, const FilterFrame& frame) {
  const std::size_t w = image.width, h = image.height, n = image.pixel_count();
  if (n == 0) return image;
  // The radius follows the long side of the whole picture: a fraction of 0.5 with L = 4000 gives
  // 0.018 * 4000 = 72. An amount of 0 still blurs.
  const double r = std::max(2.0, (0.003 + 0.03 * percent_param(params, "amount")) * frame.L);
  std::array<Floats, 3> blurred;
  const AiMaps* maps = context.ai_maps;
  if (maps && !maps->people.empty()) {
    const std::span<const float> person = maps->people.size() > people_plane::person
                                              ? std::span<const float>(maps->people[people_plane::person])
                                              : std::span<const float>();
    Floats weight = ai_plane_at_pixels(context, *maps, person, w, h);
    par::for_chunks(n, 65536, [&](std::size_t b, std::size_t e) {
      // The floor of 0.02 keeps some weight inside a large person area, where the later division
      // would otherwise have nothing to work with.
      for (std::size_t i = b; i < e; ++i) weight[i] = static_cast<float>(std::max(0.02, 1.0 - weight[i]));
    });
    // Blurred once for all three channels; the radius must match theirs for the division to
    // normalise correctly.
    auto bw = blur_plane(context, weight, w, h, r);
    if (!bw) return std::unexpected(bw.error());
    for (std::size_t c = 0; c < 3; ++c) {
      Floats product = gamma_channel_plane(image, c);
      par::for_chunks(n, 65536, [&](std::size_t b, std::size_t e) {
        for (std::size_t i = b; i < e; ++i) product[i] *= weight[i];
      });
      auto bp = blur_plane(context, product, w, h, r);
      if (!bp) return std::unexpected(bp.error());
      par::for_chunks(n, 65536, [&](std::size_t b, std::size_t e) {
        // If half the blur covers background of 0.4 and half a person of 0.9, this gives (0.2 +
        // 0.009) / 0.51, about 0.41, instead of 0.65.
        for (std::size_t i = b; i < e; ++i) (*bp)[i] = (*bp)[i] / std::max((*bw)[i], 0.0001f);
      });
      blurred[c] = std::move(*bp);
    }
  } else {
    for (std::size_t c = 0; c < 3; ++c) {
      auto b = blur_plane(context, gamma_channel_plane(image, c), w, h, r);
      if (!b) return std::unexpected(b.error());
      blurred[c] = std::move(*b);
    }
  }
  const double bk = percent_param(params, "bokeh");
  gamma_pixel_rows(image, [&](std::size_t, std::size_t, std::size_t i, double* e) {
    const double d[3] = {blurred[0][i], blurred[1][i], blurred[2][i]};
    // Only bright blurred areas are lifted: at full bokeh a luma of 0.6 stays, 0.8 is multiplied
    // by 1.3 and 1.0 by 1.6.
    const double lift = 1.0 + 0.6 * bk * smoothstep(0.6, 1.0, luma(d[0], d[1], d[2]));
    for (int c = 0; c < 3; ++c) e[c] = d[c] * lift;
  });
  return image;
}

}  // namespace lq::core

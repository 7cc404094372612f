// The "filter.lut" step: a colour table applied over the whole image with a strength.
#include <algorithm>

#include "../filter_branches.h"
#include "lq/core/adjust/lut.h"
#include "lq/core/par.h"
#include "lq/core/restore.h"

namespace lq::core {

void apply_lut(const LutTable& table, RgbaImage& image, double strength) {
  double s = strength >= 0.0 ? strength : 0.0;  // NaN counts as 0
  s = std::min(s, 1.0);
  std::span<float> pixels(image.pixels);
  par::for_chunks(image.pixel_count(), 8192,
                  [&](std::size_t b, std::size_t e) { apply_lut_rows(table, pixels.subspan(4 * b, 4 * (e - b)), s); });
}

// The table travels with the step: it was taken when the step's text was read and is held for
// the whole render, so it is never looked up by number here. A step without one passes the
// image through untouched.
FilterResult lut_branch(std::string_view, RgbaImage image, const ParamMap& params, const RenderContext& context,
                        const FilterFrame&) {
  if (!context.lut || param_value(params, "lutKey") < 1.0) return image;
  apply_lut(*context.lut, image, percent_param(params, "strength"));
  return image;
}

}  // namespace lq::core

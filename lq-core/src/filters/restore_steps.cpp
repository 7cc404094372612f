// The filter steps whose kernels are restoration tools: each hands its resolved parameters on.
#include "../filter_branches.h"
#include "lq/core/restore/dust.h"

namespace lq::core {

FilterResult restore_branch(std::string_view effect_id, RgbaImage image, const ParamMap& params,
                            const RenderContext& context, const FilterFrame&) {
  if (effect_id == "filter.water-reflection") {
    // The picture is moved into the call, so the callback takes its luma plane from the image it
    // is handed, not from the moved-from argument.
    return apply_water_reflection(std::move(image), param_getter(params), context,
                                  [](const RgbaImage& im) { return Plane(im.width, im.height, luma_plane(im)); });
  }
  if (effect_id == "filter.dust-removal")
    return remove_dust_spots(std::move(image), collect_spots(params), param_value(params, "strength") / 100.0, context);
  if (effect_id == "filter.defringe") {
    // The fields are filled by position, so their order must stay. Both hues go through undivided,
    // while redCyan and blueYellow are divided by 100, so 50 becomes 0.5.
    const FringeSettings settings{percent_param(params, "purple"),        param_value(params, "purpleHue"),
                                  percent_param(params, "green"),         param_value(params, "greenHue"),
                                  param_value(params, "redCyan") / 100.0, param_value(params, "blueYellow") / 100.0};
    return remove_fringes(std::move(image), settings, context);
  }
  // An id that matches none of the three steps gets its picture back unchanged.
  return image;
}

}  // namespace lq::core

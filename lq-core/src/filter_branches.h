#pragma once
// The branches of the filter dispatch: one entry point per filter family, each given the id,
// the image, the resolved parameters, the context and the picture frame.
#include <string_view>

#include "lq/core/filters.h"

namespace lq::core {

using FilterBranch = FilterResult (*)(std::string_view effect_id, RgbaImage image, const ParamMap& params,
                                      const RenderContext& context, const FilterFrame& frame);

// The 22 filters rendered by core.basic with mapped values.
FilterResult basic_mapped_branch(std::string_view effect_id, RgbaImage image, const ParamMap& params,
                                 const RenderContext& context, const FilterFrame& frame);

// center-focus, graduated-nd and corner-fix.
FilterResult light_branch(std::string_view effect_id, RgbaImage image, const ParamMap& params,
                          const RenderContext& context, const FilterFrame& frame);
// graduated-color, split-tone, color-accent, cast-remover, cross-process and color-grading.
FilterResult colour_branch(std::string_view effect_id, RgbaImage image, const ParamMap& params,
                           const RenderContext& context, const FilterFrame& frame);
// green-harmony, sky-enhance, atmosphere and light-pollution.
FilterResult landscape_branch(std::string_view effect_id, RgbaImage image, const ParamMap& params,
                              const RenderContext& context, const FilterFrame& frame);
// bw, sepia, duotone and old-photo.
FilterResult mono_branch(std::string_view effect_id, RgbaImage image, const ParamMap& params,
                         const RenderContext& context, const FilterFrame& frame);

}  // namespace lq::core

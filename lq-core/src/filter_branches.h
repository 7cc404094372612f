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

// Skin smoothing, even skin, face brighten, skin tone and skin softener.
FilterResult skin_branch(std::string_view effect_id, RgbaImage image, const ParamMap& params,
                         const RenderContext& context, const FilterFrame& frame);
// Blemish removal, dark circles and the face-part colour filters.
FilterResult face_branch(std::string_view effect_id, RgbaImage image, const ParamMap& params,
                         const RenderContext& context, const FilterFrame& frame);
// Background blur.
FilterResult background_blur_branch(std::string_view effect_id, RgbaImage image, const ParamMap& params,
                                    const RenderContext& context, const FilterFrame& frame);

}  // namespace lq::core

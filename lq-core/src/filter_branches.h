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

// Water reflection, dust removal and defringe: the restoration kernels.
FilterResult restore_branch(std::string_view effect_id, RgbaImage image, const ParamMap& params,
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
// local-contrast and sharpen.
FilterResult local_contrast_branch(std::string_view effect_id, RgbaImage image, const ParamMap& params,
                                   const RenderContext& context, const FilterFrame& frame);
// noise-reduction.
FilterResult noise_reduction_branch(std::string_view effect_id, RgbaImage image, const ParamMap& params,
                                    const RenderContext& context, const FilterFrame& frame);
// pro-contrast and tonal-contrast.
FilterResult contrast_branch(std::string_view effect_id, RgbaImage image, const ParamMap& params,
                             const RenderContext& context, const FilterFrame& frame);
// bring-out-details and detail-extractor.
FilterResult detail_branch(std::string_view effect_id, RgbaImage image, const ParamMap& params,
                           const RenderContext& context, const FilterFrame& frame);
// soft-focus.
FilterResult soft_focus_branch(std::string_view effect_id, RgbaImage image, const ParamMap& params,
                               const RenderContext& context, const FilterFrame& frame);
// "filter.detail-boost": the structure kernel with settings derived from the filter's parameters.
FilterResult detail_boost_branch(std::string_view effect_id, RgbaImage image, const ParamMap& params,
                                 const RenderContext& context, const FilterFrame& frame);
// "filter.light-zones".
FilterResult light_zones_branch(std::string_view effect_id, RgbaImage image, const ParamMap& params,
                                const RenderContext& context, const FilterFrame& frame);
// "filter.lut": the step's colour table (carried by the context) with its strength.
FilterResult lut_branch(std::string_view effect_id, RgbaImage image, const ParamMap& params,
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

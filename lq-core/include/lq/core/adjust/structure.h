#pragma once
// "core.structure": multi-scale local detail. The luminance is split into fine, medium and large
// detail bands by Gaussian blurs whose radii follow the picture's size; each band is limited
// softly, the coarse bands are damped where they are strong (halo protection), the change fades
// out in highlights and shadows and is carried onto the pixel as a luminance ratio.
// "filter.detail-boost" runs the same kernel with settings derived from its three parameters.
#include <cstddef>
#include <expected>

#include "lq/core/cancel.h"
#include "lq/core/image.h"
#include "lq/core/render_context.h"
#include "lq/core/steps.h"

namespace lq::core {

// Each setting on a 0..100 scale.
struct StructureParams {
  double structure = 35.0;
  double fine_detail = 22.0;
  double medium_detail = 38.0;
  double large_detail = 16.0;
  double strength = 70.0;
  double halo_protection = 70.0;
  double highlight_protection = 45.0;
  double shadow_protection = 55.0;
  bool operator==(const StructureParams&) const = default;
};

// The step's values ("structure", "fineDetail", ...), defaults for missing keys, clamped to
// 0..100; a value that is not finite becomes 0.
StructureParams structure_params(const ParamMap& map);
// The settings of "filter.detail-boost" from its amount and its "fine" and "haloProtection".
StructureParams local_contrast_params(double amount, const ParamMap& map);

// The Gaussian radii of the three bands.
struct StructureRadii {
  std::size_t fine = 0;
  std::size_t medium = 0;
  std::size_t large = 0;
  bool operator==(const StructureRadii&) const = default;
};
// Radii for a picture whose long side is `long_side`; previews use smaller ones.
StructureRadii structure_radii(std::size_t long_side, bool full_size);

// The image taken over and rewritten in place. Cancelled when a blur sees the context's flag.
std::expected<RgbaImage, Cancelled> apply_structure(RgbaImage image, const StructureParams& params,
                                                    const RenderContext& context);

}  // namespace lq::core

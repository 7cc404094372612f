#pragma once
// What the engine asks of a graphics card: a plane blur and the basic adjustments. Either may
// decline (an empty answer), and the caller then does the work on the processor.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lq/core/image.h"
#include "lq/core/render_context.h"
#include "lq/core/steps.h"

namespace lq::core {

// The picture an image belongs to: the full picture's size and the image's origin in it.
using PictureGeometry = Region;

class GpuEngine {
 public:
  virtual ~GpuEngine() = default;
  virtual std::string name() const = 0;
  // The three-pass box blur of box_blur_plane, or nothing when declined.
  virtual std::optional<Floats> blur(std::span<const float> values, std::size_t width, std::size_t height,
                                     double radius) = 0;
  // "core.basic" with resolved parameters, or nothing when declined.
  virtual std::optional<RgbaImage> basic(const RgbaImage& image, const ParamMap& params,
                                         const PictureGeometry& geometry) = 0;
};

}  // namespace lq::core

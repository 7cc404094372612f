#pragma once
// Local masks: a step's parameters whose names begin with "mask" describe an ellipse, a linear
// gradient, colour-range points and an AI region, narrowed by a luminance band. Positions and
// sizes arrive in percent, angles in degrees.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "lq/core/image.h"
#include "lq/core/numeric.h"
#include "lq/core/render_context.h"
#include "lq/core/steps.h"

namespace lq::core {

struct MaskPoint {
  double x = 0.5;      // fraction of the picture's width
  double y = 0.5;      // fraction of the picture's height
  double size = 0.15;  // radius, fraction of the picture's long side
  bool negative = false;
};

struct MaskSpec {
  std::vector<MaskPoint> points;
  double depth_lo = 0.6;
  double depth_hi = 1.0;
  double depth_soft = 0.1;
  double lum_lo = 0.6;
  double lum_hi = 1.0;
  double lum_soft = 0.125;
  double range = 0.4;
  double x = 0.5;
  double y = 0.5;
  double w = 0.3;
  double h = 0.3;
  double angle = 0.0;  // radians
  double feather = 0.5;
  double x1 = 0.5;
  double y1 = 0.2;
  double x2 = 0.5;
  double y2 = 0.6;
  bool ellipse = false;
  bool gradient = false;
  bool points_on = false;
  bool ai = false;
  bool lum = false;
  bool combine = false;
  bool invert = false;
  std::uint8_t ai_index = 20;
};

// The step's mask, or none when no component is on.
std::optional<MaskSpec> parse_mask(const ParamMap& parameters);

// Weight 0..1 of the pixel at picture coordinates (X, Y) of a W × H picture. `colour` is the
// linear RGB the colour points compare with; `point_colours` holds three linear values per point
// (missing values read as 0). AI maps and warp may be absent.
double mask_weight(const MaskSpec& mask, double X, double Y, double W, double H, const Rgb& colour,
                   std::span<const double> point_colours, const AiMaps* maps, const WarpModel* warp);

// Luminance band 0..1 of a linear RGB pixel; 1 when the band is off.
double lum_band(const MaskSpec& mask, const Rgb& pixel);

// Mean linear RGB in a small square under each point, three values per point. `frame` places
// the image in its picture.
std::vector<double> sample_point_colours(const MaskSpec& mask, const RgbaImage& image, const Region& frame);

}  // namespace lq::core

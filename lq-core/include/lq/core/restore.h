#pragma once
// Restoration services the filter dispatch calls: LUT application, water reflection, dust
// removal and colour-fringe removal. Their kernels live with the restoration tools.
#include <expected>
#include <functional>
#include <string_view>
#include <vector>

#include "lq/core/cancel.h"
#include "lq/core/image.h"
#include "lq/core/adjust/lut.h"

namespace lq::core {

struct RenderContext;

// A step's resolved value by key, 0 for a key that is absent.
using ParamGetter = std::function<double(std::string_view)>;
// The gamma luma plane of an image.
using LumaFunction = std::function<Plane(const RgbaImage&)>;

// Centre as fractions of the full picture's width and height, radius as a fraction of its long side.
struct DustSpot {
  double u = 0.0;
  double v = 0.0;
  double r = 0.0;
};

struct FringeSettings {
  double purple_amount = 0.0;  // 0..1
  double purple_hue = 0.0;     // degrees
  double green_amount = 0.0;   // 0..1
  double green_hue = 0.0;      // degrees
  double red_cyan = 0.0;       // -1..1
  double blue_yellow = 0.0;    // -1..1
};

void apply_lut(const LutTable& table, RgbaImage& image, double strength);
std::expected<RgbaImage, Cancelled> apply_water_reflection(RgbaImage image, const ParamGetter& param,
                                                           const RenderContext& context, const LumaFunction& luma);
std::expected<RgbaImage, Cancelled> remove_dust_spots(RgbaImage image, const std::vector<DustSpot>& spots,
                                                      double strength, const RenderContext& context);
std::expected<RgbaImage, Cancelled> remove_fringes(RgbaImage image, const FringeSettings& settings,
                                                   const RenderContext& context);

}  // namespace lq::core

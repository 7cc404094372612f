// Rendering of "core.basic": the light stage, the blurred planes, the tone stage and the colour
// stage in order (stages.h), or, for an edit without blurred planes, all three row by row.
#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "lq/core/basic.h"
#include "lq/core/blur.h"
#include "lq/core/par.h"
#include "stages.h"

namespace lq::core {

namespace {

using namespace basic;
using Planes = Floats;
using Outcome = std::expected<RgbaImage, Cancelled>;

Frame frame_of(const PictureGeometry& g) {
  const double fw = static_cast<double>(std::max<std::size_t>(g.full_width, 1));
  const double fh = static_cast<double>(std::max<std::size_t>(g.full_height, 1));
  return {fw, fh, static_cast<double>(g.x), static_cast<double>(g.y), std::max(fw, fh)};
}

// An edit without blurred planes (no shadows, highlights, clarity, texture, dehaze nor glow):
// each row goes through the light, tone and colour stages while it is in the cache, its
// perceptual values in a scratch row. Every value gets the arithmetic of the stage-by-stage
// road, in the same order, so the pixels are the same. With `from`, each row of the image is
// first copied from that picture's row.
void row_stages(const RgbaImage* from, RgbaImage& image, const BasicParams& params, const ToneInputs& tone,
                const double* curve, const ColourSettings& s, const Frame& frame) {
  const std::optional<Gains> wb = white_balance_gains(param_or(params, "wbTemperature", 0.0),
                                                      param_or(params, "wbTint", 0.0));
  const LightGains light = light_gains(params);
  const std::size_t w = image.width;
  const GammaTables& gt = gamma_tables();
  const auto light_of = light_row();
  const auto tone_of = tone_block();
  const auto colour_of = colour_row();
  par::for_chunks(image.height, 1, [&](std::size_t b, std::size_t e) {
    Floats percept(w);
    for (std::size_t row = b; row < e; ++row) {
      float* px = image.row(row);
      if (from) std::copy_n(from->row(row), 4 * w, px);
      light_of(px, percept.data(), nullptr, w, wb ? &*wb : nullptr, light, gt);
      for (std::size_t i0 = 0; i0 < w; i0 += kToneBlock)
        tone_of(percept.data(), nullptr, i0, std::min(kToneBlock, w - i0), tone, curve);
      colour_of(px, percept.data(), nullptr, w, colour_row_inputs(gt, s, frame, row));
    }
  });
}

// Blurs a plane through the render's blur entry; nothing when the parameter is off.
std::expected<std::optional<Planes>, Cancelled> optional_blur(bool wanted, const RenderContext& context,
                                                              const Floats& source, const RgbaImage& image,
                                                              double radius) {
  if (!wanted) return std::optional<Planes>{};
  auto blurred = blur_plane(context, std::span<const float>(source), image.width, image.height, radius);
  if (!blurred) return std::unexpected(blurred.error());
  return std::optional<Planes>(std::move(*blurred));
}

const float* ptr(const std::optional<Planes>& p) { return p ? p->data() : nullptr; }

// The parameters that decide which planes the step blurs.
struct BlurNeeds {
  double shadows, highlights, clarity, texture, dehaze;
  bool glowing;
  // No plane to blur: every row can go through the stages on its own.
  bool none() const {
    return !(shadows != 0.0 || highlights != 0.0 || clarity != 0.0 || texture != 0.0 || dehaze != 0.0 || glowing);
  }
};

BlurNeeds blur_needs(const BasicParams& params) {
  return {percent_param(params, "shadows"), percent_param(params, "highlights"), percent_param(params, "clarity"),
          percent_param(params, "texture"), percent_param(params, "dehaze"),     percent_param(params, "glow") != 0.0};
}

// The curve table as doubles.
std::vector<double> curve_of(const BasicParams& params) {
  const std::vector<float> table = build_curve_lut(params);
  return {table.begin(), table.end()};
}

double shadow_lift(double shadows) { return shadows > 0.0 ? SHADOW_LIFT * shadows * std::sqrt(shadows) : 0.0; }

// The step without blurred planes, row by row into `image`, its rows first copied from `from`
// when given.
Outcome basic_rows(const RgbaImage* from, RgbaImage image, const BasicParams& params, const BlurNeeds& n,
                   const RenderContext& context) {
  const Frame frame = frame_of(picture_frame(context, image.width, image.height));
  const std::vector<double> curve = curve_of(params);
  const ToneInputs tone{n.shadows, n.highlights, n.clarity, n.texture, n.dehaze, shadow_lift(n.shadows),
                        nullptr,   nullptr,      nullptr,   nullptr};
  row_stages(from, image, params, tone, curve.data(), colour_settings(params, frame, image.width), frame);
  if (context.cancelled()) return std::unexpected(Cancelled{});
  return image;
}

bool tries_the_card(const RenderContext& context) { return context.gpu && !context.tile_cache; }

}  // namespace

Outcome apply_basic(const RgbaImage& image, const BasicParams& params, const RenderContext& context) {
  if (is_identity_basic(params)) return copy_image(image);
  // Without blurred planes the rows are read from the image itself, with no full copy first.
  if (const BlurNeeds n = blur_needs(params); n.none() && !tries_the_card(context))
    return basic_rows(&image, RgbaImage(image.width, image.height, Floats(image.pixels.size())), params, n, context);
  return apply_basic_in_place(copy_image(image), params, context);
}

Outcome apply_basic_in_place(RgbaImage image, const BasicParams& params, const RenderContext& context) {
  if (is_identity_basic(params)) return image;

  const PictureGeometry geometry = picture_frame(context, image.width, image.height);
  if (tries_the_card(context)) {
    std::optional<RgbaImage> done = context.gpu->basic(image, params, geometry);
    // An answer of another size than asked for is treated as declined.
    if (done && done->width == image.width && done->height == image.height &&
        done->pixels.size() == image.pixels.size())
      return std::move(*done);
  }
  const BlurNeeds n = blur_needs(params);
  if (n.none()) return basic_rows(nullptr, std::move(image), params, n, context);

  const Frame frame = frame_of(geometry);
  const double L = frame.long_side;
  const double shadows = n.shadows, highlights = n.highlights, clarity = n.clarity, texture = n.texture,
               dehaze = n.dehaze;
  const bool want_base = shadows != 0.0 || highlights != 0.0;
  const bool glowing = n.glowing;

  LightPlanes light = light_stage(image, params, dehaze != 0.0);

  // Blurs in a fixed order (base, clarity, texture, haze, glow): tile cache slots follow it.
  auto base = optional_blur(want_base, context, light.percept, image, std::max(BASE_RADIUS_MIN, BASE_RADIUS * L));
  if (!base) return std::unexpected(base.error());
  auto clarity_plane = optional_blur(clarity != 0.0, context, light.percept, image,
                                     std::max(CLARITY_RADIUS_MIN, CLARITY_RADIUS * L));
  if (!clarity_plane) return std::unexpected(clarity_plane.error());
  auto texture_plane = optional_blur(texture != 0.0, context, light.percept, image,
                                     std::max(TEXTURE_RADIUS_MIN, TEXTURE_RADIUS * L));
  if (!texture_plane) return std::unexpected(texture_plane.error());
  auto haze = optional_blur(dehaze != 0.0, context, light.dark, image, std::max(HAZE_RADIUS_MIN, HAZE_RADIUS * L));
  if (!haze) return std::unexpected(haze.error());
  // The glow source is filled later in the tone pass; it takes over the dark plane's memory,
  // which saves mapping a fresh plane.
  Floats glow_source;
  if (glowing) {
    glow_source = std::move(light.dark);
    glow_source.resize(light.percept.size());
  }
  Floats().swap(light.dark);

  if (context.cancelled()) return std::unexpected(Cancelled{});

  const std::vector<double> curve = curve_of(params);
  const double lift = shadow_lift(shadows);
  const ToneInputs
      tone{shadows,   highlights, clarity, texture, dehaze, lift, ptr(*base), ptr(*clarity_plane), ptr(*texture_plane),
           ptr(*haze)};
  // The tone stage rewrites the perceptual plane in place; the glow source is taken from the
  // toned values in the same pass.
  Floats& toned = light.percept;
  tone_stage(toned, glowing ? glow_source.data() : nullptr, tone, curve.data());
  base->reset();
  clarity_plane->reset();
  texture_plane->reset();
  haze->reset();

  if (context.cancelled()) return std::unexpected(Cancelled{});

  const ColourSettings settings = colour_settings(params, frame, image.width);
  auto glow = optional_blur(glowing, context, glow_source, image, std::max(GLOW_RADIUS_MIN, GLOW_RADIUS * L));
  if (!glow) return std::unexpected(glow.error());
  Floats().swap(glow_source);
  colour_stage(image, toned, ptr(*glow), settings, frame);
  return image;
}

}  // namespace lq::core

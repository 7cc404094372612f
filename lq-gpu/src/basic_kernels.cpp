// The host side of the basic adjustments on the card: the uniform block, the buffers of one
// run (placeholders for the adjustments that are off), the stages and blurs in one encoder.
#include "lq/gpu/basic_kernels.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>

#include "lq/core/basic_look.h"
#include "lq/core/steps.h"
#include "lq/gpu/dispatch.h"

namespace lq::gpu {

namespace {

std::uint32_t f32(double v) { return std::bit_cast<std::uint32_t>(static_cast<float>(v)); }

double param(const lq::core::BasicParams& params, std::string_view name) {
  return lq::core::param_or(params, name, 0.0);
}

}  // namespace

BasicUniforms basic_uniforms(const lq::core::BasicParams& params, std::size_t width, std::size_t height,
                             const PhotoFrame& frame, std::uint32_t stride) {
  BasicUniforms u;
  auto& w = u.words;
  const double fw = static_cast<double>(frame.full_width);
  const double fh = static_cast<double>(frame.full_height);
  u.long_side = std::max(fw, fh);
  const lq::core::LightGains light = lq::core::light_gains(params);

  u.has_base = param(params, "shadows") != 0.0 || param(params, "highlights") != 0.0;
  u.has_clarity = param(params, "clarity") != 0.0;
  u.has_texture = param(params, "texture") != 0.0;
  u.has_haze = param(params, "dehaze") != 0.0;
  u.has_glow = param(params, "glow") != 0.0;
  bool mixer = false;
  for (std::string_view colour : lq::core::MIXER_COLORS)
    for (const char* kind : {"hue_", "sat_", "lum_"})
      if (param(params, std::string(kind) + std::string(colour)) != 0.0) mixer = true;

  w[0] = static_cast<std::uint32_t>(width);
  w[1] = static_cast<std::uint32_t>(height);
  w[2] = static_cast<std::uint32_t>(frame.x);
  w[3] = static_cast<std::uint32_t>(frame.y);
  w[4] = light.white > 1.0;
  w[5] = u.has_base;
  w[6] = u.has_clarity;
  w[7] = u.has_texture;
  w[8] = u.has_haze;
  w[9] = u.has_glow;
  w[10] = mixer;
  w[11] = param(params, "grain") != 0.0;
  w[12] = f32(light.gains.r);
  w[13] = f32(light.gains.g);
  w[14] = f32(light.gains.b);
  w[15] = f32(stride);
  w[16] = f32(param(params, "shadows") / 100.0);
  w[17] = f32(param(params, "highlights") / 100.0);
  w[18] = f32(param(params, "clarity") / 100.0);
  w[19] = f32(param(params, "texture") / 100.0);
  const double d = param(params, "dehaze") / 100.0;
  w[20] = f32(d);
  w[21] = f32(param(params, "saturation") / 100.0 +
              (d > 0.0 ? d * core::DEHAZE_SATURATION : d * core::HAZE_SATURATION));
  w[22] = f32(param(params, "vibrance") / 100.0);
  w[23] = f32(param(params, "glow") / 100.0);
  w[24] = f32(param(params, "vignette") / 100.0);
  w[25] = f32(param(params, "vignetteMidpoint") / 100.0);
  w[26] = f32(param(params, "vignetteRoundness") / 100.0);
  w[27] = f32(std::max(param(params, "vignetteFeather") / 100.0, core::VIGNETTE_FEATHER_MIN));
  w[28] = f32(param(params, "vignetteHighlights") / 100.0);
  w[29] = f32(fw / std::max(fh, 1.0));
  const double wd = std::max(fw - 1.0, 0.0), hd = std::max(fh - 1.0, 0.0);
  w[30] = f32(wd == 0.0 ? 1.0 : wd);
  w[31] = f32(hd == 0.0 ? 1.0 : hd);
  w[32] = f32(param(params, "grain") / 100.0);
  w[33] = f32(std::max((param(params, "grainSize") / 100.0 * core::GRAIN_CELL_RANGE + core::GRAIN_CELL) * u.long_side /
                           core::GRAIN_CELL_SIDE,
                       core::GRAIN_CELL_MIN));
  w[34] = f32(light.white);
  w[35] = 0;
  const auto wb = lq::core::white_balance_gains(param(params, "wbTemperature"), param(params, "wbTint"));
  w[36] = f32(wb ? wb->r : 1.0);
  w[37] = f32(wb ? wb->g : 1.0);
  w[38] = f32(wb ? wb->b : 1.0);
  w[39] = f32(wb ? 1.0 : 0.0);
  for (std::size_t i = 0; i < lq::core::MIXER_COLORS.size(); ++i) {
    const std::string colour(lq::core::MIXER_COLORS[i]);
    w[40 + 4 * i] = f32(param(params, "hue_" + colour) / 100.0 * core::MIXER_HUE_SHIFT);
    w[41 + 4 * i] = f32(param(params, "sat_" + colour) / 100.0);
    w[42 + 4 * i] = f32(param(params, "lum_" + colour) / 100.0);
    w[43 + 4 * i] = 0;
  }
  return u;
}

std::optional<lq::core::RgbaImage> run_basic_kernels(GpuContext& context, const lq::core::RgbaImage& image,
                                                     const lq::core::BasicParams& params, const PhotoFrame& frame) {
  if (context.lost->load()) return std::nullopt;
  auto slot = context.lock.lock();
  if (!slot) return std::nullopt;
  Device& d = *context.device;
  open_job_scopes(d);

  std::optional<lq::core::RgbaImage> result;
  try {
    const std::size_t W = image.width, H = image.height;
    const std::uint32_t count = static_cast<std::uint32_t>(W * H);
    const Grid grid = dispatch_grid(count);
    const BasicUniforms u = basic_uniforms(params, W, H, frame, grid.stride);
    const double L = u.long_side;
    const std::uint64_t P = std::max<std::uint64_t>(std::uint64_t{4} * W * H, 16);
    auto plane = [&](bool made, const char* label) {
      return made ? d.create_buffer(label, P, kPlaneUsage) : d.create_buffer("unused", 16, kPlaneUsage);
    };

    BufferPtr params_buf = upload(d, "params", std::span<const std::uint32_t>(u.words), 288,
                                  usage::Uniform | usage::CopyDst);
    BufferPtr img = upload(d, "image", std::span<const float>(image.pixels.data(), image.pixels.size()),
                           std::max<std::uint64_t>(std::uint64_t{16} * W * H, 16), kPlaneUsage);
    BufferPtr luma = d.create_buffer("luma", P, kPlaneUsage);
    BufferPtr percept = d.create_buffer("percept", P, kPlaneUsage);
    BufferPtr unused = d.create_buffer("unused", 16, kPlaneUsage);
    const bool any_blur = u.has_base || u.has_clarity || u.has_texture || u.has_haze || u.has_glow;
    BufferPtr scratch = plane(any_blur, "scratch");
    BufferPtr dark = plane(u.has_haze, "dark");
    BufferPtr base = u.has_base ? d.create_buffer("base", P, kPlaneUsage) : unused;
    BufferPtr clarity = u.has_clarity ? d.create_buffer("clarity", P, kPlaneUsage) : unused;
    BufferPtr texture = u.has_texture ? d.create_buffer("texture", P, kPlaneUsage) : unused;
    BufferPtr haze = u.has_haze ? d.create_buffer("haze", P, kPlaneUsage) : unused;
    BufferPtr toned = d.create_buffer("toned", P, kPlaneUsage);
    const std::vector<float> curve = lq::core::build_curve_lut(params);
    BufferPtr lut = upload(d, "lut", std::span<const float>(curve), 4100, kPlaneUsage);

    auto encoder = d.create_command_encoder();
    auto stage = [&](const PipelinePtr& pipeline, std::initializer_list<BufferPtr> buffers) {
      const std::vector<BufferPtr> list(buffers);
      dispatch_kernel(*encoder, pipeline, make_bind_group(context, pipeline, list), grid);
    };
    auto blur = [&](const BufferPtr& from, const BufferPtr& to, double radius) {
      record_box_blur(context, *encoder, from, to, scratch, W, H, radius);
    };
    stage(context.light, {params_buf, img, luma, percept, dark});
    if (u.has_base) blur(percept, base, std::max(core::BASE_RADIUS * L, core::BASE_RADIUS_MIN));
    if (u.has_clarity) blur(percept, clarity, std::max(core::CLARITY_RADIUS * L, core::CLARITY_RADIUS_MIN));
    if (u.has_texture) blur(percept, texture, std::max(core::TEXTURE_RADIUS * L, core::TEXTURE_RADIUS_MIN));
    if (u.has_haze) blur(dark, haze, std::max(core::HAZE_RADIUS * L, core::HAZE_RADIUS_MIN));
    stage(context.tone, {params_buf, percept, base, clarity, texture, haze, lut, toned});
    BufferPtr glow = unused;
    if (u.has_glow) {
      // The perceptual plane is not read after the tone stage; it takes the glow source.
      stage(context.bright, {params_buf, toned, percept});
      glow = d.create_buffer("glow", P, kPlaneUsage);
      blur(percept, glow, std::max(core::GLOW_RADIUS * L, core::GLOW_RADIUS_MIN));
    }
    stage(context.colour, {params_buf, img, luma, toned, glow});
    auto floats = read_back_buffer(context, std::move(encoder), img, 4 * W * H);
    if (floats) result.emplace(W, H, std::move(*floats));
  } catch (...) {
    // A failure inside the layer: the scopes below still decide, and the run declines.
    result.reset();
  }

  if (!close_job_scopes(context) || !result) return std::nullopt;
  return result;
}

}  // namespace lq::gpu

// Landscape filters: green harmony (per pixel), sky enhance and atmosphere (weight planes, luma
// plane and blurs, in gamma space) and light-pollution removal (a background model of the sky,
// in linear light). Weights come from the AI maps when the render carries them.
#include "lq/core/filters/landscape.h"

#include <cmath>

#include "../filter_branches.h"
#include "lq/core/aimaps.h"
#include "lq/core/blur.h"
#include "lq/core/stats.h"
#include "lq/core/tiles.h"
#include "lq/core/portrait/warp.h"

namespace lq::core {
namespace {

double pct(const ParamMap& p, std::string_view key) { return param_value(p, key) / 100.0; }

// Gamma luma of one linear pixel, as the luma plane computes it.
double gamma_luma(const GammaTables& t, const float* p) {
  double y = luma(p[0], p[1], p[2]);
  // NaN fails an ordinary comparison, so it has its own test; both NaN and values above 1 are
  // looked up as 1.
  if (std::isnan(y) || y > 1.0) y = 1.0;
  return to_gamma(t, y);
}

void green_harmony_rows(RgbaImage& image, double strength, double warmth, double mute, double brightness) {
  for_each_row(image, [&](std::size_t, std::span<float> px) {
    gamma_row(px, [&](std::size_t, double r, double g, double b) {
      const HueSat hs = hue_sat(r, g, b);
      // The weight is full within 28 degrees of hue 105 and gone at 55 degrees. Nearly grey pixels
      // are excluded as well, because their hue is unstable.
      const double k = (1.0 - smoothstep(28.0, 55.0, hue_distance(hs.hue, 105.0))) * smoothstep(0.08, 0.3, hs.sat);
      if (!(k > 0.0)) return Rgb{r, g, b};
      const double m = std::fmax(r, std::fmax(g, b));
      // Positive warmth turns the hue toward yellow: at full weight, 105 becomes 83. fmod keeps
      // the sign of its input, so a result of -10 has to be wrapped to 350.
      double h = std::fmod(hs.hue - 22.0 * warmth * k, 360.0);
      if (h < 0.0) h += 360.0;
      // Muting acts mainly on strong colours: it does nothing up to a saturation of 0.25 and
      // removes up to 55 percent from 0.7 on.
      const double s = hs.sat * (1.0 - 0.55 * mute * k * smoothstep(0.25, 0.7, hs.sat));
      const Rgb c = hue_color(h);
      // The colour is rebuilt from its largest channel m, the new saturation and the pure hue: s =
      // 0 gives grey at m, s = 1 the full hue.
      Rgb n{m * (1.0 - s + s * c.r), m * (1.0 - s + s * c.g), m * (1.0 - s + s * c.b)};
      const double lambda = luma(n.r, n.g, n.b);
      if (lambda > 0.00001) {
        // Turning the hue at a fixed m alters the luma, so the colour is scaled back to the old
        // luma, with the brightness change on top. The test above prevents a division by almost 0
        // in black pixels.
        const double scale = luma(r, g, b) * (1.0 + 0.25 * brightness * k) / lambda;
        n = {n.r * scale, n.g * scale, n.b * scale};
      }
      return Rgb{r + (n.r - r) * strength, g + (n.g - g) * strength, b + (n.b - b) * strength};
    });
  });
}

struct SkyEnhance {
  double gain, recover, clouds, dehaze, saturation, warmth;
};

FilterResult sky_enhance(RgbaImage image, const SkyEnhance& se, const RenderContext& context,
                         const FilterFrame& frame) {
  const std::size_t w = image.width, h = image.height;
  const Floats sky = ai_weight_plane(image, context, picture_frame(context, w, h), WeightKind::sky);
  const Floats q = luma_plane(image);
  const double radius = std::max(2.0, 0.02 * frame.L);
  // The first weighted mean serves only to limit outliers. Values are then held within 0.04 of it
  // and averaged again, so a bright cloud or a dark roof edge pulls the final base less. With a
  // mean of 0.5, a luma of 0.9 enters the second blur as 0.54.
  auto m = sky_weighted_blur(q, sky, w, h, radius, context);
  if (!m) return std::unexpected(m.error());
  Floats z(q.size());
  par::for_chunks(z.size(), 16384, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) {
      const double lo = static_cast<double>((*m)[i]) - 0.04;
      const double hi = static_cast<double>((*m)[i]) + 0.04;
      const double v = q[i];
      z[i] = static_cast<float>(v < lo ? lo : (v > hi ? hi : v));
    }
  });
  const auto v = sky_weighted_blur(z, sky, w, h, radius, context);
  if (!v) return std::unexpected(v.error());
  const double delta = 0.12 * se.dehaze;
  const double spread = 1.0 + 0.6 * se.saturation + 0.2 * se.dehaze;
  for_each_row(image, [&](std::size_t row, std::span<float> px) {
    gamma_row(px, [&](std::size_t col, double r, double g, double b) {
      const std::size_t i = row * w + col;
      const double a = sky[i];
      // Pixels without sky weight return early and keep their colour; partial weights blend at the
      // end.
      if (!(a > 0.0)) return Rgb{r, g, b};
      const double d = q[i];
      const double mid = d - static_cast<double>((*v)[i]);
      double p = d * se.gain;
      // Recovery bends down only what lies above 0.55 after the gain, and more so toward white.
      // With a recover value of 1, a p of 1 becomes 0.865.
      p = p - 0.3 * se.recover * smoothstep(0.55, 1.0, p) * (p - 0.55);
      double sigma = 1.0;
      if (d > 0.0001) {
        // Cloud contrast fades out for differences between 0.08 and 0.2, so hard edges such as a
        // skyline are not amplified.
        p = p + se.clouds * soft_limit(mid, 0.12) * (1.0 - smoothstep(0.08, 0.2, std::fabs(mid)));
        // Dehaze moves the level delta to black and stretches the rest, so 1 stays 1. At full
        // dehaze 0.5 becomes about 0.43.
        p = (p - delta) / (1.0 - delta);
        sigma = std::max(p, 0.0) / d;
      }
      const Rgb c{sigma * r, sigma * g, sigma * b};
      const double l = luma(c.r, c.g, c.b);
      // Saturation scales the offsets from the luma, and warmth then adds to red what it takes
      // from blue.
      const Rgb n{l + (c.r - l) * spread + 0.06 * se.warmth, l + (c.g - l) * spread,
                  l + (c.b - l) * spread - 0.06 * se.warmth};
      return Rgb{r + (n.r - r) * a, g + (n.g - g) * a, b + (n.b - b) * a};
    });
  });
  return image;
}

struct Atmosphere {
  // Haze is signed: positive values mix the haze colour in, negative ones remove haze. Split is
  // the nearness at which the distance effects end.
  double punch, near_color, haze, coolness, split;
};

FilterResult atmosphere(RgbaImage image, const Atmosphere& at, const RenderContext& context, const FilterFrame& frame) {
  const std::size_t w = image.width, h = image.height;
  const Region where = picture_frame(context, w, h);
  const Floats nearness = ai_weight_plane(image, context, where, WeightKind::nearness);
  const Floats sky = ai_weight_plane(image, context, where, WeightKind::sky);
  const Floats q = luma_plane(image);
  const auto qb = blur_plane(context, q, w, h, std::max(2.0, 0.012 * frame.L));
  if (!qb) return std::unexpected(qb.error());
  std::vector<double> mean = cached_mean_colour(context.tile_cache, image.pixels, sky);
  // A picture with infinite values would make the haze colour infinite; take the fixed colour.
  if (mean.size() != kMeanColourLength || !std::isfinite(mean[0] + mean[1] + mean[2])) mean = {0.75, 0.8, 0.86};
  // The haze colour is the mean sky colour moved 30 percent toward white; the fixed colour becomes
  // 0.825, 0.86, 0.902.
  const Rgb haze_colour{0.7 * mean[0] + 0.3, 0.7 * mean[1] + 0.3, 0.7 * mean[2] + 0.3};
  for_each_row(image, [&](std::size_t row, std::span<float> px) {
    gamma_row(px, [&](std::size_t col, double r, double g, double b) {
      const std::size_t i = row * w + col;
      const double n = nearness[i], s = sky[i], qi = q[i], qbi = (*qb)[i];
      // The near weight begins slightly before the split and ends after it: a split of 0.5 ramps
      // from 0.35 to 0.8. This gives a soft transition instead of a visible border.
      const double hn = smoothstep(at.split - 0.15, at.split + 0.3, n);
      // The far weight is 1 at nearness 0, reaches 0 at the split and is withheld from the sky.
      // The minimum of 0.05 keeps the ramp from collapsing to zero width when the split is 0.
      const double f = std::pow(1.0 - smoothstep(0.0, std::max(at.split, 0.05), n), 0.8) * (1.0 - s);
      double sigma = 1.0;
      if (qi > 0.0001) {
        // Punch boosts the difference from the blurred luma on near pixels only, in full at mid
        // grey and at half strength at black and white.
        const double x = qi +
                         at.punch * soft_limit(qi - qbi, 0.15) * (1.0 - 0.5 * (2.0 * qi - 1.0) * (2.0 * qi - 1.0)) * hn;
        sigma = std::max(x, 0.0) / qi;
      }
      Rgb c{sigma * r, sigma * g, sigma * b};
      const double l = luma(c.r, c.g, c.b);
      const double spread = 1.0 + 0.5 * at.near_color * hn;
      c = {l + (c.r - l) * spread, l + (c.g - l) * spread, l + (c.b - l) * spread};
      if (at.haze > 0.0) {
        const double zz = 0.4 * at.haze * f;
        c = {c.r * (1.0 - zz) + haze_colour.r * zz, c.g * (1.0 - zz) + haze_colour.g * zz,
             c.b * (1.0 - zz) + haze_colour.b * zz};
      } else if (at.haze < 0.0) {
        const double e = 0.25 * (-at.haze) * f;
        // Removing haze subtracts a small lift and stretches the rest, then restores colour by the
        // factor 1 + e. At haze -1 and f = 1, e is 0.25 and the lift 0.0625, so 0.5 becomes about
        // 0.467 before the colour step.
        const double lift = 0.25 * e;
        c = {(c.r - lift) / (1.0 - lift), (c.g - lift) / (1.0 - lift), (c.b - lift) / (1.0 - lift)};
        const double l2 = luma(c.r, c.g, c.b);
        c = {l2 + (c.r - l2) * (1.0 + e), l2 + (c.g - l2) * (1.0 + e), l2 + (c.b - l2) * (1.0 + e)};
      }
      return Rgb{c.r - 0.05 * at.coolness * f, c.g, c.b + 0.05 * at.coolness * f};
    });
  });
  return image;
}

// A quadratic surface over the picture; the six coefficients must stay in this order: constant, u,
// v, u squared, uv, v squared.
double surface(std::span<const double> c, double u, double v) {
  return c[0] + c[1] * u + c[2] * v + c[3] * (u * u) + c[4] * (u * v) + c[5] * (v * v);
}

FilterResult light_pollution(RgbaImage image, double strength, double neutralize, double smoothness,
                             const RenderContext& context, const FilterFrame& f) {
  const Floats sky = ai_weight_plane(image, context, picture_frame(context, image.width, image.height),
                                     WeightKind::sky);
  const std::vector<double> model = cached_robust_stats(context.tile_cache, image, sky, smoothness);
  // A model of any other length cannot be indexed below, so the picture is returned as it came.
  if (model.size() != kRobustStatsLength) return image;
  const std::array<double, 3> floor = pollution_floor(model, neutralize);
  const std::span<const double> coeffs(model);
  for_each_chunk(image.pixels, image.width * 4, [&](std::size_t row, std::span<float> px) {
    // Positions are normalised over the full frame, not the tile, so that neighbouring tiles
    // evaluate the same surface. The lower bound of 1 covers a frame one pixel high.
    const double v = (f.Y0 + static_cast<double>(row)) / std::max(f.H - 1.0, 1.0);
    const std::size_t n = px.size() / 4;
    for (std::size_t c = 0; c < n; ++c) {
      const double u = (f.X0 + static_cast<double>(c)) / std::max(f.W - 1.0, 1.0);
      float* p = px.data() + c * 4;
      for (std::size_t k = 0; k < 3; ++k) {
        // Only the part of the modelled background above the floor is subtracted, so the sky sinks
        // to a base level and areas below it are not brightened.
        double e = strength * std::max(surface(coeffs.subspan(6 * k, 6), u, v) - floor[k], 0.0);
        if (!std::isfinite(e)) e = 0.0;  // a model fitted to non-finite pixels removes nothing
        const double x = p[k];
        // At least 15 percent of a channel is kept, so an overestimated background cannot push it
        // to black: 0.2 with e = 0.19 becomes 0.03, not 0.01.
        const double lowered = x - e, kept = 0.15 * x;
        p[k] = static_cast<float>(lowered > kept ? lowered : kept);
      }
    }
  });
  clamp_unit_parallel(image.pixels);
  return image;
}

}  // namespace

Floats ai_weight_plane(const RgbaImage& image, const RenderContext& context, const Region& frame, WeightKind kind) {
  const AiMaps* maps = context.ai_maps;
  // Each kind looks at its own plane, so one weight can come from the maps while the other uses
  // the estimate below.
  const bool from_maps = maps != nullptr && !(kind == WeightKind::nearness ? maps->depth.empty() : maps->sky.empty());
  const std::uint8_t map_kind = kind == WeightKind::nearness ? ai_kind::depth : ai_kind::sky;
  const double W = static_cast<double>(frame.full_width), H = static_cast<double>(frame.full_height);
  const GammaTables& t = gamma_tables();
  Floats out(image.pixel_count());
  par::for_rows(image.height, [&](std::size_t row) {
    const double v = (static_cast<double>(frame.y) + static_cast<double>(row)) / std::max(H - 1.0, 1.0);
    const float* px = image.row(row);
    float* o = out.data() + row * image.width;
    for (std::size_t c = 0; c < image.width; ++c) {
      const double u = (static_cast<double>(frame.x) + static_cast<double>(c)) / std::max(W - 1.0, 1.0);
      double value;
      if (from_maps) {
        // The maps describe the unwarped picture, so a warped position is traced back to its
        // source before the lookup.
        auto [su, sv] = context.warp ? warp_source_point(*context.warp, u, v) : std::pair{u, v};
        value = ai_map_weight(*maps, map_kind, su, sv);
      } else if (kind == WeightKind::nearness) {
        // Without a depth map the height in the picture stands in for nearness: 0 close to the
        // top, 0.5 in the middle and 1 close to the bottom.
        value = clamp01(1.2 * v - 0.1);
      } else {
        // Without a sky map, bright pixels in the upper part count as sky. Brightness ramps up
        // from 0.3 to 0.6, and the weight fades out between 0.25 and 0.6 of the height.
        value = smoothstep(0.3, 0.6, gamma_luma(t, px + c * 4)) * (1.0 - smoothstep(0.25, 0.6, v));
      }
      o[c] = static_cast<float>(value);
    }
  });
  return out;
}

std::expected<Floats, Cancelled> sky_weighted_blur(std::span<const float> values, std::span<const float> weights,
                                                   std::size_t width, std::size_t height, double radius,
                                                   const RenderContext& context) {
  const std::size_t n = std::min(values.size(), weights.size());
  Floats weighted(n), w(n);
  par::for_chunks(n, 16384, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) {
      // The floor of 0.02 keeps the denominator above 0 away from the sky. Where all weights lie
      // below it they are equal, and the result is a plain blur.
      const float wi = weights[i] > 0.02f ? weights[i] : 0.02f;
      w[i] = wi;
      weighted[i] = values[i] * wi;
    }
  });
  // The blurred products are divided by the blurred weights, so values outside the sky hardly leak
  // in. Both blurs need the same radius, and their order has to stay fixed for tiled renders.
  auto num = blur_plane(context, weighted, width, height, radius);
  if (!num) return std::unexpected(num.error());
  auto den = blur_plane(context, w, width, height, radius);
  if (!den) return std::unexpected(den.error());
  const std::size_t m = std::min(num->size(), den->size());
  Floats out(m);
  par::for_chunks(m, 16384, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) {
      const double d = (*den)[i];
      out[i] = static_cast<float>(static_cast<double>((*num)[i]) / (d > 0.0001 ? d : 0.0001));
    }
  });
  return out;
}

std::array<double, 3> pollution_floor(std::span<const double> model, double neutral) {
  std::array<double, 3> out{};
  // At neutral 0 each channel keeps its own level from entries 18 to 20; at 1 all share entry 21,
  // which takes the colour cast out of the remaining background. Entries 0 to 17 hold the three
  // surfaces.
  for (std::size_t k = 0; k < 3; ++k) out[k] = model[18 + k] * (1.0 - neutral) + model[21] * neutral;
  return out;
}

FilterResult landscape_branch(std::string_view id, RgbaImage image, const ParamMap& p, const RenderContext& context,
                              const FilterFrame& frame) {
  if (id == "filter.green-harmony") {
    green_harmony_rows(image, pct(p, "strength"), pct(p, "warmth"), pct(p, "mute"), pct(p, "brightness"));
    return image;
  }
  if (id == "filter.sky-enhance") {
    return sky_enhance(std::move(image),
                       {std::pow(2.0, 1.2 * pct(p, "exposure") / 2.2), pct(p, "recover"), pct(p, "clouds"),
                        pct(p, "dehaze"), pct(p, "saturation"), pct(p, "warmth")},
                       context, frame);
  }
  if (id == "filter.atmosphere") {
    return atmosphere(std::move(image),
                      {pct(p, "punch"), pct(p, "nearColor"), pct(p, "haze"), pct(p, "coolness"), pct(p, "split")},
                      context, frame);
  }
  // Any id not matched above is treated as light pollution, so a new filter must be tested for
  // before this point.
  return light_pollution(std::move(image), pct(p, "strength"), pct(p, "neutralize"), pct(p, "smoothness"), context,
                         frame);
}

}  // namespace lq::core

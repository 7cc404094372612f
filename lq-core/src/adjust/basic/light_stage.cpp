// The light stage of core.basic: white balance, gains and the highlight roll-off on the stored
// pixels, then the perceptual plane and, for dehaze, the dark plane.
#include <algorithm>
#include <optional>

#include "gamma_runs.h"
#include "lq/core/par.h"
#include "lq/core/simd.h"
#include "stages.h"

namespace lq::core::basic {

namespace {

// One row of the light stage: the gains (white balance first when set, the highlight roll-off
// after) on the stored pixels, then the perceptual plane and, when asked for, the dark plane.
// Each step runs over the whole row; without white balance every step runs vectorised.
template <class Lookups>
LQ_INLINE void light_row_body(float* px, float* percept, float* dark, std::size_t w, const Gains* wb,
                              const LightGains& light, const GammaTables& gt) {
  const Gains g = light.gains;
  if (wb) {
    for (std::size_t c = 0; c < w; ++c) {
      float* q = px + 4 * c;
      Rgb p = apply_white_balance({q[0], q[1], q[2]}, *wb);
      p = {p.r * g.r, p.g * g.g, p.b * g.b};
      if (light.shoulder) {
        const double peak = std::max({p.r, p.g, p.b});
        if (peak > SHOULDER_KNEE) {
          const double f = highlight_shoulder(peak, light.white) / peak;
          p = {p.r * f, p.g * f, p.b * f};
        }
      }
      q[0] = static_cast<float>(p.r);
      q[1] = static_cast<float>(p.g);
      q[2] = static_cast<float>(p.b);
    }
  } else if (light.shoulder) {
    // The shoulder is on only for a white point above 1.
    const double white = light.white;
    for (std::size_t c = 0; c < w; ++c) {
      float* q = px + 4 * c;
      const double r = q[0] * g.r, gr = q[1] * g.g, b = q[2] * g.b;
      const double peak = std::max(std::max(r, gr), b);  // std::max({r, gr, b}) without its loop
      // A factor of exactly 1 where the roll-off does not apply leaves those values as they are.
      const double f = peak > SHOULDER_KNEE ? shoulder_curve(peak, white) / peak : 1.0;
      q[0] = static_cast<float>(r * f);
      q[1] = static_cast<float>(gr * f);
      q[2] = static_cast<float>(b * f);
    }
  } else {
    for (std::size_t c = 0; c < w; ++c) {
      float* q = px + 4 * c;
      q[0] = static_cast<float>(q[0] * g.r);
      q[1] = static_cast<float>(q[1] * g.g);
      q[2] = static_cast<float>(q[2] * g.b);
    }
  }
  std::array<double, kLookupRun> v;
  for (std::size_t c0 = 0; c0 < w; c0 += kLookupRun) {
    const std::size_t n = std::min(kLookupRun, w - c0);
    const float* q0 = px + 4 * c0;
    for (std::size_t c = 0; c < n; ++c) {
      const float* q = q0 + 4 * c;
      // The colour stage measures the luminance again on the same stored values.
      v[c] = std::min(luma(q[0], q[1], q[2]), 1.0);
    }
    encode_unit_run<Lookups>(gt, v.data(), n);
    for (std::size_t c = 0; c < n; ++c) percept[c0 + c] = static_cast<float>(v[c]);
    if (!dark) continue;
    for (std::size_t c = 0; c < n; ++c) {
      const float* q = q0 + 4 * c;
      // std::min of the three without the list's loop: the same value, NaN rules included.
      const double r = q[0], gr = q[1], b = q[2];
      v[c] = std::min(1.0, std::min(std::min(r, gr), b));
    }
    encode_unit_run<Lookups>(gt, v.data(), n);
    for (std::size_t c = 0; c < n; ++c) dark[c0 + c] = static_cast<float>(v[c]);
  }
}

void light_row_plain(float* px, float* percept, float* dark, std::size_t w, const Gains* wb, const LightGains& light,
                     const GammaTables& gt) {
  light_row_body<PlainLookups>(px, percept, dark, w, wb, light, gt);
}
LQ_TARGET_AVX2 void light_row_avx2(float* px, float* percept, float* dark, std::size_t w, const Gains* wb,
                                   const LightGains& light, const GammaTables& gt) {
  light_row_body<PlainLookups>(px, percept, dark, w, wb, light, gt);
}
LQ_TARGET_AVX512 void light_row_avx512(float* px, float* percept, float* dark, std::size_t w, const Gains* wb,
                                       const LightGains& light, const GammaTables& gt) {
  light_row_body<PairLookups>(px, percept, dark, w, wb, light, gt);
}

}  // namespace

LightRow* light_row() { return simd_pick(light_row_plain, light_row_avx2, light_row_avx512); }

LightPlanes light_stage(RgbaImage& image, const BasicParams& params, bool want_dark) {
  const std::optional<Gains> wb = white_balance_gains(param_or(params, "wbTemperature", 0.0),
                                                      param_or(params, "wbTint", 0.0));
  const LightGains light = light_gains(params);
  const std::size_t w = image.width;
  const GammaTables& gt = gamma_tables();
  LightPlanes planes{Floats(image.pixel_count()), Floats(want_dark ? image.pixel_count() : 0)};
  const auto row = light_row();
  par::for_rows(image.height, [&](std::size_t y) {
    row(image.row(y), planes.percept.data() + y * w, want_dark ? planes.dark.data() + y * w : nullptr, w,
        wb ? &*wb : nullptr, light, gt);
  });
  return planes;
}

}  // namespace lq::core::basic

/*
 * Strengthens local contrast by splitting luma into three detail bands and adding them back
 * scaled. The settings come either from a parameter map or from a single amount. apply_structure
 * computes the luma plane, blurs it at three radii and then works row by row: differences between
 * successive planes form the bands, and their limited, damped sum moves each pixel's luma, with
 * the colour channels following. The planes are finished before the first row is written, which is
 * what lets the image be changed in place.
 */
#include "lq/core/adjust/structure.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "../filter_branches.h"
#include "lq/core/blur.h"
#include "lq/core/numeric.h"
#include "lq/core/par.h"
#include "lq/core/simd.h"
#include "lq/core/vector_math.h"

namespace lq::core {
namespace {

// Ties a parameter name to the member it fills, so structure_params can handle the settings in one
// loop.
struct StructureKey {
  std::string_view name;
  double StructureParams::*field;
};

constexpr std::array<StructureKey, 8> kKeys = {{
    {"structure", &StructureParams::structure},
    {"fineDetail", &StructureParams::fine_detail},
    {"mediumDetail", &StructureParams::medium_detail},
    {"largeDetail", &StructureParams::large_detail},
    {"strength", &StructureParams::strength},
    {"haloProtection", &StructureParams::halo_protection},
    {"highlightProtection", &StructureParams::highlight_protection},
    {"shadowProtection", &StructureParams::shadow_protection},
}};

// 0..100, a value that is not finite giving 0.
double clamp_setting(double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 100.0) : 0.0; }

// x limited to lo..hi, a value that is not finite giving 0.
double clamp_or_zero(double x, double lo, double hi) { return std::isfinite(x) ? std::clamp(x, lo, hi) : 0.0; }

// tanh(x / t) · t, the tangent by the vector form (within 3 units of 2^-53).
LQ_INLINE double soft(double x, double t) { return vmath::tanh_fast(x / t) * t; }

// The per-pixel constants of one call.
struct Coefficients {
  double fine, medium, large;        // cF, cM, cL
  double halo;                       // h
  double highlight, shadow;          // hp, sp, limited to 0..1
  double limit_f, limit_m, limit_l;  // soft-limit thresholds of the three bands
};

// Structure and strength multiply into every band, so either one at 0 turns the effect off.
// Structure 50, strength 80 and fine detail 100 give k = 0.4 and a fine factor of 0.6. More halo
// protection lowers the soft limits: the fine one goes from 0.07 at 0 to 0.035 at 100. The tiny
// floors keep soft from dividing by zero.
Coefficients coefficients(const StructureParams& p) {
  const double k = p.structure / 100.0 * (p.strength / 100.0);
  const double h = p.halo_protection / 100.0;
  return {k * (p.fine_detail / 100.0) * 1.5,
          k * (p.medium_detail / 100.0) * 1.25,
          k * (p.large_detail / 100.0) * 0.95,
          h,
          std::min(std::max(p.highlight_protection / 100.0, 0.0), 1.0),
          std::min(std::max(p.shadow_protection / 100.0, 0.0), 1.0),
          std::max(0.035 + 0.035 * (1.0 - h), 0.000001),
          std::max(0.065 + 0.05 * (1.0 - h), 0.000001),
          std::max(0.1 + 0.06 * (1.0 - h), 0.000001)};
}

// One output row from the input row and the four planes' rows.
LQ_INLINE void structure_row_body(const float* in, float* out, const float* Y, const float* B1, const float* B2,
                                  const float* B3, std::size_t width, const Coefficients& c) {
  for (std::size_t x = 0; x < width; ++x) {
    const double y = Y[x];
    const double b1 = B1[x];
    const double b2 = B2[x];
    const double b3 = B3[x];
    // Small differences pass almost unchanged while large ones level off below the limit. With a
    // limit of 0.07, a difference of 0.01 stays near 0.0099 but 0.2 becomes about 0.0695, which
    // restrains halos at strong edges.
    const double fine = soft(y - b1, c.limit_f);
    const double medium = soft(b1 - b2, c.limit_m);
    const double large = soft(b2 - b3, c.limit_l);

    // Strong medium and large bands mark an edge, and damping rises as e goes from 0.08 to 0.32.
    // At e = 0.2 and halo 0.55, t is 0.5 and damp about 0.77. The fine band is not damped.
    const double e = 3.2 * std::fabs(medium) + 5.2 * std::fabs(large);
    const double t = clamp_or_zero((e - 0.08) / 0.24, 0.0, 1.0);
    const double damp = 1.0 - t * t * (3.0 - 2.0 * t) * c.halo * 0.82;

    // The boost is reduced smoothly above luma 0.55 and below 0.35. With shadow at 0.55, a black
    // pixel keeps 0.45 of it.
    const double a = clamp_or_zero((y - 0.55) / 0.45, 0.0, 1.0);
    const double ph = 1.0 - a * a * (3.0 - 2.0 * a) * c.highlight;
    const double b = clamp_or_zero(y / 0.35, 0.0, 1.0);
    const double ps = 1.0 - (1.0 - b * b * (3.0 - 2.0 * b)) * c.shadow;

    const double d = ph * ps * (fine * c.fine + (medium * c.medium + large * c.large) * damp);
    const double y2 = clamp01(y + d);
    const float* p = in + 4 * x;
    float* q = out + 4 * x;
    // Both forms are computed and one is kept, so that the loop runs vectorised.
    const bool lit = y > 0.0001;
    // At y = 0 this quotient is infinite or NaN, but lit is then false and the additive form is
    // kept. For y = 0.2 and d = 0.1 the ratio is 1.5 for all three channels, which preserves their
    // proportions.
    const double ratio = std::clamp(y2 / y, 0.25, 4.0);
    const auto channel = [&](float v) {
      return static_cast<float>(vmath::unit_or_zero(lit ? static_cast<double>(v) * ratio : static_cast<double>(v) + d));
    };
    q[0] = channel(p[0]);
    q[1] = channel(p[1]);
    q[2] = channel(p[2]);
    q[3] = static_cast<float>(vmath::unit_or_zero(p[3]));
  }
}

// The three variants differ only in the instruction set they are built for; changes to the
// calculation belong in structure_row_body, so that they stay in step.
void structure_row_plain(const float* in, float* out, const float* Y, const float* B1, const float* B2, const float* B3,
                         std::size_t width, const Coefficients& c) {
  structure_row_body(in, out, Y, B1, B2, B3, width, c);
}
LQ_TARGET_AVX2 void structure_row_avx2(const float* in, float* out, const float* Y, const float* B1, const float* B2,
                                       const float* B3, std::size_t width, const Coefficients& c) {
  structure_row_body(in, out, Y, B1, B2, B3, width, c);
}
LQ_TARGET_AVX512 void structure_row_avx512(const float* in, float* out, const float* Y, const float* B1,
                                           const float* B2, const float* B3, std::size_t width, const Coefficients& c) {
  structure_row_body(in, out, Y, B1, B2, B3, width, c);
}

}  // namespace

StructureParams structure_params(const ParamMap& map) {
  StructureParams p;
  for (const StructureKey& key : kKeys) {
    const auto it = map.find(key.name);
    // A name absent from the map leaves the member's default, which is limited below like a
    // supplied value.
    if (it != map.end()) p.*key.field = it->second;
    p.*key.field = clamp_setting(p.*key.field);
  }
  return p;
}

// Derives the settings from one amount: 40 gives structure 50, medium detail 42, large detail 20
// and strength 72. Amount 0 still gives structure 30 and strength 60. An amount that is not finite
// sets those four to 0, so no boost remains.
StructureParams local_contrast_params(double amount, const ParamMap& map) {
  const double a = amount;
  const auto halo = map.find("haloProtection");
  StructureParams p;
  p.structure = clamp_setting(30.0 + 0.5 * a);
  p.fine_detail = clamp_setting(param_or(map, "fine", 0.0));
  p.medium_detail = clamp_setting(30.0 + 0.3 * a);
  p.large_detail = clamp_setting(10.0 + 0.25 * a);
  p.strength = clamp_setting(60.0 + 0.3 * a);
  // The larger of the step's value and 55; a missing or NaN value reads as 55.
  p.halo_protection = clamp_setting(halo != map.end() && halo->second > 55.0 ? halo->second : 55.0);
  p.highlight_protection = 50.0;
  p.shadow_protection = 55.0;
  return p;
}

// A long side of 3000 at full size gives radii 1, 5 and 15; otherwise the 0.72 factor makes them
// 1, 3 and 11. The minimums matter at the small end, where the fine radius would round to 0.
StructureRadii structure_radii(std::size_t long_side, bool full_size) {
  double s = static_cast<double>(long_side) / 3000.0;
  s = std::isfinite(s) ? std::clamp(s, 0.55, 2.2) : 0.55;
  if (!full_size) s *= 0.72;
  auto n = [](double x) { return to_size(round_half_away(x)); };
  return {std::max<std::size_t>(1, n(1.2 * s)), std::max<std::size_t>(2, n(4.5 * s)),
          std::max<std::size_t>(4, n(15.0 * s))};
}

std::expected<RgbaImage, Cancelled> apply_structure(RgbaImage image, const StructureParams& params,
                                                    const RenderContext& context) {
  const Region frame = picture_frame(context, image.width, image.height);
  const StructureRadii radii = structure_radii(std::max(frame.full_width, frame.full_height), context.full_size);
  const std::size_t width = image.width;
  const std::size_t height = image.height;

  Floats Y(image.pixel_count());
  par::for_chunks(Y.size(), 16384, [&](std::size_t b, std::size_t e) {
    const float* px = image.pixels.data();
    for (std::size_t i = b; i < e; ++i) Y[i] = static_cast<float>(luma(px[4 * i], px[4 * i + 1], px[4 * i + 2]));
  });
  const double blur_radii[] = {static_cast<double>(radii.fine), static_cast<double>(radii.medium),
                               static_cast<double>(radii.large)};
  auto blurred = gaussian_blur_planes(Y, width, height, blur_radii, context.cancel);
  // A cancelled blur returns here, before any pixel has been changed.
  if (!blurred) return std::unexpected(blurred.error());
  const Floats& B1 = (*blurred)[0];
  const Floats& B2 = (*blurred)[1];
  const Floats& B3 = (*blurred)[2];

  const Coefficients c = coefficients(params);
  const auto structure_row = simd_pick(structure_row_plain, structure_row_avx2, structure_row_avx512);
  // Each row is read from a scratch copy, so that the row loop runs on distinct input and
  // output and stays vectorised.
  par::for_chunks(height, 1, [&](std::size_t b, std::size_t e) {
    // Allocated per chunk, so chunks running in parallel do not share a scratch row.
    Floats row(4 * width);
    for (std::size_t y = b; y < e; ++y) {
      const std::size_t o = y * width;
      std::copy_n(image.row(y), 4 * width, row.data());
      structure_row(row.data(), image.row(y), Y.data() + o, B1.data() + o, B2.data() + o, B3.data() + o, width, c);
    }
  });
  return image;
}

FilterResult detail_boost_branch(std::string_view, RgbaImage image, const ParamMap& params,
                                 const RenderContext& context, const FilterFrame&) {
  return apply_structure(std::move(image), local_contrast_params(param_value(params, "amount"), params), context);
}

}  // namespace lq::core

#pragma once
// Filter steps: parameter resolution against the catalogue, the dispatch to each filter's
// branch, and what the branches share (the picture frame, parameter readers, gamma planes,
// the whole-buffer clamp and the row drivers).
#include <algorithm>
#include <cstddef>
#include <expected>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "lq/core/cancel.h"
#include "lq/core/filters/catalog.h"
#include "lq/core/gamma.h"
#include "lq/core/image.h"
#include "lq/core/numeric.h"
#include "lq/core/par.h"
#include "lq/core/render_context.h"
#include "lq/core/restore.h"
#include "lq/core/simd.h"
#include "lq/core/steps.h"

namespace lq::core {

using FilterResult = std::expected<RgbaImage, Cancelled>;

// The picture a filter call renders part of: W x H the full picture, (X0, Y0) the image's
// origin in it, L the long side and S = max(1, L / 3000). Radii are fractions of L or
// multiples of S so that a tile renders like the whole picture.
struct FilterFrame {
  double W = 0.0;
  double H = 0.0;
  double X0 = 0.0;
  double Y0 = 0.0;
  double L = 0.0;
  double S = 1.0;
};

FilterFrame filter_frame(const RgbaImage& image, const RenderContext& context);

// One value per row: the step's value when present and finite, else the default; whole-number
// rows (step >= 1) rounded half up; then clamped to the row's range. Other keys are dropped.
ParamMap resolve_filter_parameters(std::span<const FilterParamDef> rows, const ParamMap& values);

// Resolves a filter step and runs it. `Unsupported` when the id is not a filter this engine
// renders (no catalogue rows, or no kernel in this build); `Cancelled` when the context's flag
// is set before the filter starts or a long operation inside it sees the flag.
std::expected<RgbaImage, RenderError> run_filter_step(std::string_view effect_id, RgbaImage image,
                                                      const ParamMap& parameters, const RenderContext& context);
// Runs the filter's branch on resolved parameters; an id without a branch returns the image.
FilterResult apply_filter(std::string_view effect_id, RgbaImage image, const ParamMap& resolved,
                          const RenderContext& context);
// True when the id has catalogue rows and this build renders it natively.
bool is_native_filter(std::string_view effect_id);
namespace detail {
// True when this build holds a kernel for the id, whether or not the catalogue has its rows.
bool has_filter_kernel(std::string_view effect_id);
}  // namespace detail

// The value under the key, 0 when absent.
double param_value(const ParamMap& params, std::string_view key);
// A getter over a resolved map with the semantics of param_value; the map must outlive it.
ParamGetter param_getter(const ParamMap& params);
// Raw "push{index}{suffix}" of a step / 100 when present and finite, else 0.5.
double indexed_param(const StepDto& step, std::size_t index, std::string_view suffix);
// Combined amount of one parameter over raw steps: each value / 100 (0 when absent or not
// finite) limited to [low, 1], weighted by the step's opacity limited to [0, 1], summed, and
// the sum limited to [low, 1]. `low` must not exceed 1.
double clamped_param(std::span<const StepDto* const> steps, std::string_view key, double low);

// Gamma luma per pixel: luma of the linear colour, at most 1 (NaN reads as 1), gamma-encoded.
Floats luma_plane(const RgbaImage& image);
// One channel (0..3) per pixel, gamma-encoded (values above 1 by the power itself).
Floats gamma_channel_plane(const RgbaImage& image, std::size_t channel);
Floats copy_floats(std::span<const float> values);
// Every value limited to 0..1, non-finite values becoming 0.
void clamp_unit_parallel(std::span<float> values);

// Runs body(chunk index, chunk) over consecutive chunks of `chunk_length` floats in parallel;
// the last chunk may be shorter.
template <class Body>
void for_each_chunk(std::span<float> buffer, std::size_t chunk_length, Body&& body) {
  check(chunk_length > 0, "for_each_chunk: chunk length must be positive");
  const std::size_t chunks = (buffer.size() + chunk_length - 1) / chunk_length;
  par::for_rows(chunks, [&](std::size_t i) {
    const std::size_t begin = i * chunk_length;
    const std::size_t length = std::min(chunk_length, buffer.size() - begin);
    body(i, buffer.subspan(begin, length));
  });
}

// Runs body(row index, row of width x 4 floats) over every row of the image in parallel.
template <class Body>
void for_each_row(RgbaImage& image, Body&& body) {
  for_each_chunk(std::span<float>(image.pixels), image.width * 4, std::forward<Body>(body));
}

// The gamma kernel over one row of RGBA pixels: red, green and blue gamma-encoded, replaced by
// fn(column, r, g, b) -> Rgb, each result limited to 0..1 (non-finite -> 0) and decoded;
// alpha limited to 0..1 (non-finite -> 0).
template <class Fn>
void gamma_row(std::span<float> row, Fn&& fn) {
  const GammaTables& t = gamma_tables();
  const std::size_t n = row.size() / 4;
  for (std::size_t x = 0; x < n; ++x) {
    float* p = row.data() + x * 4;
    const Rgb c = fn(x, to_gamma(t, p[0]), to_gamma(t, p[1]), to_gamma(t, p[2]));
    p[0] = static_cast<float>(to_linear_unit(t, clamp01(c.r)));
    p[1] = static_cast<float>(to_linear_unit(t, clamp01(c.g)));
    p[2] = static_cast<float>(to_linear_unit(t, clamp01(c.b)));
    p[3] = static_cast<float>(clamp01(p[3]));
  }
}

// The gamma kernel of gamma_row over n <= kGammaBlock pixels at `px`, one step at a time over
// the whole block, so that a loop's versions for the vector levels run each step in vectors. It
// gives gamma_row's values: values above 1 take the power in a pass of their own, the others
// the same table reads. fn(k, r, g, b) -> Rgb is called for k in 0..n; a lambda must be marked
// LQ_INLINE_LAMBDA so that each level's version carries its own copy.
inline constexpr std::size_t kGammaBlock = 256;

template <class Fn>
LQ_INLINE void gamma_block(float* px, std::size_t n, Fn&& fn) {
  const GammaTables& t = gamma_tables();
  double c[3][kGammaBlock];
  for (std::size_t ch = 0; ch < 3; ++ch) {
    double* e = c[ch];
    // std::min keeps NaN, which to_gamma_unit turns into 0 as to_gamma does.
    for (std::size_t k = 0; k < n; ++k) e[k] = to_gamma_unit(t, std::min(static_cast<double>(px[k * 4 + ch]), 1.0));
    for (std::size_t k = 0; k < n; ++k) {
      const double v = px[k * 4 + ch];
      if (v > 1.0) e[k] = to_gamma(t, v);
    }
  }
  for (std::size_t k = 0; k < n; ++k) {
    const Rgb o = fn(k, c[0][k], c[1][k], c[2][k]);
    c[0][k] = o.r;
    c[1][k] = o.g;
    c[2][k] = o.b;
  }
  for (std::size_t k = 0; k < n; ++k) {
    float* p = px + k * 4;
    p[0] = static_cast<float>(to_linear_unit(t, clamp01(c[0][k])));
    p[1] = static_cast<float>(to_linear_unit(t, clamp01(c[1][k])));
    p[2] = static_cast<float>(to_linear_unit(t, clamp01(c[2][k])));
    p[3] = static_cast<float>(clamp01(p[3]));
  }
}

// Filters without a kernel of their own: (core.basic key, value) pairs rendered by core.basic,
// every other core.basic parameter at its default.
using BasicPair = std::pair<std::string_view, double>;
FilterResult apply_basic_mapped(RgbaImage image, std::span<const BasicPair> pairs, const RenderContext& context);
// The pairs a basic-mapped filter builds from its resolved parameters; empty for other ids.
std::vector<BasicPair> basic_mapped_pairs(std::string_view effect_id, const ParamMap& resolved);

}  // namespace lq::core

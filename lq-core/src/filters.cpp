/*
 * Turns a filter id into the function that renders it and runs single filter steps through that
 * function. run_filter_step finds the catalogue rows and the branch, resolves the raw parameters
 * against the rows, checks for cancellation and hands over to apply_filter, which derives the
 * picture frame and calls the branch. The image travels by value and is moved from stage to stage.
 * Branches read their settings with param_value, which gives 0 for an absent key, so resolving has
 * to come first. The remaining functions combine values of several steps or build and limit float
 * planes for the kernels.
 */
#include "lq/core/filters.h"

#include <fmt/format.h>

#include <cmath>

#include "filter_branches.h"
#include "lq/core/gamma.h"

namespace lq::core {
namespace {

// Reshaping is applied to the source before the steps run, so in the step sequence the
// body and face shape steps change nothing.
FilterResult identity_branch(std::string_view, RgbaImage image, const ParamMap&, const RenderContext&,
                             const FilterFrame&) {
  return image;
}

// Several ids may share one branch, which tells them apart by the effect_id it is called with. The
// id is a view, so it must refer to text that outlives the table, as the string literals do.
struct BranchEntry {
  std::string_view id;
  FilterBranch run;
};

// Filters whose kernel is part of this build. A catalogue id missing here is reported as
// unsupported and left out of is_native_filter, so the page renders it itself.
constexpr BranchEntry kBranches[] = {
    {"filter.exposure", basic_mapped_branch},
    {"filter.white-balance", basic_mapped_branch},
    {"filter.vibrance", basic_mapped_branch},
    {"filter.tone-curve", basic_mapped_branch},
    {"filter.dehaze", basic_mapped_branch},
    {"filter.sunlight", basic_mapped_branch},
    {"filter.reflector", basic_mapped_branch},
    {"filter.vignette", basic_mapped_branch},
    {"filter.midnight", basic_mapped_branch},
    {"filter.brilliance", basic_mapped_branch},
    {"filter.polarizer", basic_mapped_branch},
    {"filter.foliage", basic_mapped_branch},
    {"filter.skylight", basic_mapped_branch},
    {"filter.hdr", basic_mapped_branch},
    {"filter.dark-contrasts", basic_mapped_branch},
    {"filter.glow", basic_mapped_branch},
    {"filter.haze", basic_mapped_branch},
    {"filter.grain", basic_mapped_branch},
    {"filter.matte", basic_mapped_branch},
    {"filter.bleach", basic_mapped_branch},
    {"filter.pastel", basic_mapped_branch},
    {"filter.infrared", basic_mapped_branch},
    {"filter.water-reflection", restore_branch},
    {"filter.dust-removal", restore_branch},
    {"filter.defringe", restore_branch},
    {"filter.center-focus", light_branch},
    {"filter.graduated-nd", light_branch},
    {"filter.corner-fix", light_branch},
    {"filter.graduated-color", colour_branch},
    {"filter.split-tone", colour_branch},
    {"filter.color-accent", colour_branch},
    {"filter.cast-remover", colour_branch},
    {"filter.cross-process", colour_branch},
    {"filter.color-grading", colour_branch},
    {"filter.green-harmony", landscape_branch},
    {"filter.sky-enhance", landscape_branch},
    {"filter.atmosphere", landscape_branch},
    {"filter.light-pollution", landscape_branch},
    {"filter.bw", mono_branch},
    {"filter.sepia", mono_branch},
    {"filter.duotone", mono_branch},
    {"filter.old-photo", mono_branch},
    {"filter.local-contrast", local_contrast_branch},
    {"filter.sharpen", local_contrast_branch},
    {"filter.noise-reduction", noise_reduction_branch},
    {"filter.pro-contrast", contrast_branch},
    {"filter.tonal-contrast", contrast_branch},
    {"filter.bring-out-details", detail_branch},
    {"filter.detail-extractor", detail_branch},
    {"filter.soft-focus", soft_focus_branch},
    {"filter.detail-boost", detail_boost_branch},
    {"filter.light-zones", light_zones_branch},
    {"filter.lut", lut_branch},
    {"filter.skin-smoothing", skin_branch},
    {"filter.even-skin", skin_branch},
    {"filter.face-brighten", skin_branch},
    {"filter.skin-tone", skin_branch},
    {"filter.skin-softener", skin_branch},
    {"filter.blemish-removal", face_branch},
    {"filter.teeth-whitening", face_branch},
    {"filter.eye-whitening", face_branch},
    {"filter.lip-color", face_branch},
    {"filter.makeup", face_branch},
    {"filter.dark-circles", face_branch},
    {"filter.background-blur", background_blur_branch},
    {"filter.body-shape", identity_branch},
    {"filter.face-shape", identity_branch},
};

// Linear search with an exact comparison, so the table needs no particular order; with a duplicate
// id the earlier row would win.
FilterBranch find_branch(std::string_view effect_id) {
  for (const auto& b : kBranches)
    if (b.id == effect_id) return b.run;
  return nullptr;
}

}  // namespace

// Kernels measure distances in the whole picture, not in the pixels at hand. When the context
// carries a region, the image is a piece of a larger picture, so size and offset come from the
// region; otherwise the image is the picture and X0 and Y0 keep their initial values.
FilterFrame filter_frame(const RgbaImage& image, const RenderContext& context) {
  FilterFrame f;
  if (context.region) {
    f.W = static_cast<double>(context.region->full_width);
    f.H = static_cast<double>(context.region->full_height);
    f.X0 = static_cast<double>(context.region->x);
    f.Y0 = static_cast<double>(context.region->y);
  } else {
    f.W = static_cast<double>(image.width);
    f.H = static_cast<double>(image.height);
  }
  f.L = std::max(f.W, f.H);
  // A size factor that never drops below 1: a long side of 6000 gives 2, while 3000 and 1500 both
  // give 1.
  f.S = std::max(1.0, f.L / 3000.0);
  return f;
}

// Builds the map from the catalogue rows, not from the given values, so names without a row are
// dropped and a missing, infinite or NaN value takes the row's default.
ParamMap resolve_filter_parameters(std::span<const FilterParamDef> rows, const ParamMap& values) {
  ParamMap out;
  out.reserve(rows.size());
  for (const FilterParamDef& row : rows) {
    const auto it = values.find(row.name);
    double v = (it != values.end() && std::isfinite(it->second)) ? it->second : row.def;
    // Rounds to a whole number, halves upwards: 2.5 becomes 3 and -2.5 becomes -2. The limits come
    // afterwards so that rounding cannot push a value out of range: with a maximum of 100, 100.6
    // rounds to 101 and ends at 100.
    if (row.step >= 1.0) v = std::floor(v + 0.5);
    if (v < row.min) v = row.min;
    if (v > row.max) v = row.max;
    insert_param(out, row.name, v);
  }
  return out;
}

bool detail::has_filter_kernel(std::string_view effect_id) { return find_branch(effect_id) != nullptr; }

// Asks for the same two things as run_filter_step, catalogue rows and a branch, so the two must
// change together.
bool is_native_filter(std::string_view effect_id) {
  return filter_parameter_defs(effect_id).has_value() && detail::has_filter_kernel(effect_id);
}

std::expected<RgbaImage, RenderError> run_filter_step(std::string_view effect_id, RgbaImage image,
                                                      const ParamMap& parameters, const RenderContext& context) {
  const auto rows = filter_parameter_defs(effect_id);
  // Tested ahead of cancellation, so an unknown id is reported as Unsupported even when the job
  // has been cancelled.
  if (!rows || !find_branch(effect_id)) return std::unexpected(Unsupported{std::string(effect_id)});
  const ParamMap resolved = resolve_filter_parameters(*rows, parameters);
  if (context.cancelled()) return std::unexpected(Cancelled{});
  auto out = apply_filter(effect_id, std::move(image), resolved, context);
  if (!out) return std::unexpected(out.error());
  return std::move(*out);
}

// Expects parameters that are already resolved. The frame is computed before the image is moved
// away because it may need the image's size.
FilterResult apply_filter(std::string_view effect_id, RgbaImage image, const ParamMap& resolved,
                          const RenderContext& context) {
  const FilterFrame frame = filter_frame(image, context);
  const FilterBranch branch = find_branch(effect_id);
  // An id without a branch returns the picture unchanged here, whereas run_filter_step reports an
  // error for it.
  if (!branch) return image;
  return branch(effect_id, std::move(image), resolved, context, frame);
}

double param_value(const ParamMap& params, std::string_view key) {
  const auto it = params.find(key);
  return it == params.end() ? 0.0 : it->second;
}

// The getter holds a reference to the map, so it must not outlive params.
ParamGetter param_getter(const ParamMap& params) {
  return [&params](std::string_view key) { return param_value(params, key); };
}

// Reads a key built from index and suffix: index 2 with suffix "X" looks up "push2X". A stored 25
// gives 0.25; an absent or non-finite value gives the midpoint 0.5. The result is not limited.
double indexed_param(const StepDto& step, std::size_t index, std::string_view suffix) {
  const std::string key = fmt::format("push{}{}", index, suffix);
  const auto it = step.parameters.find(key);
  if (it == step.parameters.end() || !std::isfinite(it->second)) return 0.5;
  return it->second / 100.0;
}

// Adds up one parameter over several steps, weighted by opacity, limiting each value and then the
// sum to low..1. With low 0, two steps of 80 at opacities 1 and 0.5 give 0.8 + 0.4 = 1.2, which
// ends at 1. An absent value counts as 0 raised to low if low is positive.
double clamped_param(std::span<const StepDto* const> steps, std::string_view key, double low) {
  check(low <= 1.0, "clamped_param: low must not exceed 1");
  const auto limit = [low](double v) { return v < low ? low : (v > 1.0 ? 1.0 : v); };
  double total = 0.0;
  for (const StepDto* step : steps) {
    const auto it = step->parameters.find(key);
    const double v = (it != step->parameters.end() && std::isfinite(it->second)) ? limit(it->second / 100.0)
                                                                                 : limit(0.0);
    total += clamp01(step->opacity) * v;
  }
  return limit(total);
}

Floats luma_plane(const RgbaImage& image) {
  Floats out(image.pixel_count());
  const float* px = image.pixels.data();
  par::for_chunks(out.size(), 16384, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) {
      const float* p = px + i * 4;
      double y = 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2];
      // NaN fails every ordinary comparison, so it needs its own test; it is treated as white,
      // like values above 1.
      if (std::isnan(y) || y > 1.0) y = 1.0;
      out[i] = static_cast<float>(to_gamma(y));
    }
  });
  return out;
}

// Channel 3 is accepted too and gets the same gamma conversion as the colours.
Floats gamma_channel_plane(const RgbaImage& image, std::size_t channel) {
  check(channel < 4, "gamma_channel_plane: channel must be 0..3");
  Floats out(image.pixel_count());
  const float* px = image.pixels.data();
  par::for_chunks(out.size(), 16384, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) out[i] = static_cast<float>(to_gamma(px[i * 4 + channel]));
  });
  return out;
}

Floats copy_floats(std::span<const float> values) { return {values.begin(), values.end()}; }

void clamp_unit_parallel(std::span<float> values) {
  par::for_chunks(values.size(), 65536, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) {
      const float v = values[i];
      // Infinity becomes 0, not 1, because the finite test comes first. All floats of the span are
      // treated alike, including alpha when whole pixels are passed.
      values[i] = !std::isfinite(v) ? 0.0f : (v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v));
    }
  });
}

}  // namespace lq::core

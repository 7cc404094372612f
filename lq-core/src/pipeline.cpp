/*
 * Runs a list of edit steps over an RGBA picture, feeding each step's result to the next. A render
 * first refuses any active step without a kernel, then keeps pointers to the active steps and,
 * where a mask samples colours or is to be shown, a copy of the untouched input. The shared loop
 * sends each step to its effect and mixes the result back by opacity or mask weight. The loop owns
 * its picture or borrows it from the caller; a borrowed one is never changed. A step that shows
 * its mask ends the run with a grey picture.
 */
#include "lq/core/pipeline.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "lq/core/adjust/structure.h"
#include "lq/core/basic.h"
#include "lq/core/filters/catalog.h"
#include "lq/core/filters.h"
#include "lq/core/numeric.h"
#include "lq/core/par.h"
#include "lq/core/tiles.h"

namespace lq::core {
namespace {

// Opacity limited to 0..1; a non-finite opacity counts as 0.
double clamp_opacity(double opacity) { return clamp01(opacity); }

// False without a mask, so callers can pass the parse result on without testing it first.
bool uses_colour_points(const std::optional<MaskSpec>& mask) { return mask && mask->points_on; }

// Point colours of a step. Tiled renders take them through the tile cache's statistics slots,
// replayed by call order, so a point outside the tile keeps its whole-picture colour.
std::vector<double> step_point_colours(const RenderContext& context, const MaskSpec& mask, const RgbaImage& image,
                                       const Region& frame) {
  // Three values per point, so the length asked for depends on the mask alone: 5 points ask for
  // 15. As the slots are replayed by call order, tiles of one picture have to reach this call in
  // the same sequence.
  return cached_statistic(context.tile_cache, mask.points.size() * 3,
                          [&] { return sample_point_colours(mask, image, frame); });
}

// Reads the first three floats of a four-float pixel; alpha is left out.
Rgb pixel_rgb(const float* px) {
  return {static_cast<double>(px[0]), static_cast<double>(px[1]), static_cast<double>(px[2])};
}

// The masked blend walks the rows and columns of the first picture and uses the same indices in
// the second, so a mismatch has to stop here.
void check_same_size(const RgbaImage& a, const RgbaImage& b) {
  check(a.width == b.width && a.height == b.height, "A step changed the size of the image.");
}

// Takes the step's result by value and mixes it in place, so no third picture is allocated. Each
// chunk writes only its own rows of it, while the picture from before the step is only read.
RgbaImage masked_blend(const MaskedStep& step, const RgbaImage& before, RgbaImage after) {
  check_same_size(before, after);
  par::for_chunks(before.height, 1,
                  [&](std::size_t b, std::size_t e) { blend_masked_rows(step, before, after, b, e); });
  return after;
}

RgbaImage mask_view(const MaskedStep& step, const RgbaImage& current) {
  RgbaImage out(current.width, current.height, Floats(checked_mul(current.pixel_count(), 4)));  // every pixel is drawn
  par::for_chunks(current.height, 1, [&](std::size_t b, std::size_t e) { draw_mask_rows(step, current, out, b, e); });
  return out;
}

}  // namespace

// The effects whose kernels this build holds; an edit naming any other effect is refused before
// any work, so that the page renders it.
bool is_supported(std::string_view effect_id) {
  // Compares the whole id, prefix included.
  const auto ids = native_effect_ids();
  return std::find(ids.begin(), ids.end(), effect_id) != ids.end();
}

// In the order the page is told.
// clang-format off
constexpr std::string_view kNativeEffectIds[] = {
    "core.basic", "core.structure", "filter.exposure", "filter.white-balance", "filter.vibrance",
    "filter.tone-curve", "filter.dehaze", "filter.center-focus", "filter.corner-fix", "filter.graduated-nd",
    "filter.sunlight", "filter.reflector", "filter.vignette", "filter.midnight", "filter.light-zones",
    "filter.brilliance", "filter.polarizer", "filter.foliage", "filter.skylight", "filter.graduated-color",
    "filter.split-tone", "filter.color-accent", "filter.cast-remover", "filter.cross-process", "filter.lut",
    "filter.detail-boost", "filter.local-contrast", "filter.sharpen", "filter.noise-reduction", "filter.hdr",
    "filter.dark-contrasts", "filter.pro-contrast", "filter.tonal-contrast", "filter.bring-out-details",
    "filter.detail-extractor", "filter.skin-smoothing", "filter.even-skin", "filter.face-brighten",
    "filter.skin-tone", "filter.blemish-removal", "filter.background-blur", "filter.body-shape",
    "filter.face-shape", "filter.teeth-whitening", "filter.eye-whitening", "filter.dark-circles",
    "filter.lip-color", "filter.makeup", "filter.glow", "filter.soft-focus", "filter.skin-softener",
    "filter.haze", "filter.grain", "filter.matte", "filter.bleach", "filter.old-photo", "filter.pastel",
    "filter.bw", "filter.sepia", "filter.duotone", "filter.infrared", "filter.color-grading",
    "filter.green-harmony", "filter.sky-enhance", "filter.atmosphere", "filter.light-pollution",
    "filter.water-reflection", "filter.dust-removal", "filter.defringe"};
// clang-format on

// The list above, less any filter without a kernel in this build (the tests stand in such a build).
std::vector<std::string_view> detail::native_effect_ids_with(bool (*has_kernel)(std::string_view effect_id)) {
  std::vector<std::string_view> out;
  // Ids outside "filter." are kept without asking the predicate, and the order of the table
  // carries over to the result.
  for (std::string_view id : kNativeEffectIds)
    if (!id.starts_with("filter.") || has_kernel(id)) out.push_back(id);
  return out;
}

std::span<const std::string_view> native_effect_ids() {
  // Filled on the first call and kept until the program ends, so the returned span stays valid.
  // Initialisation of a local static is thread-safe, so concurrent first calls build it once.
  static const std::vector<std::string_view> ids = detail::native_effect_ids_with(detail::has_filter_kernel);
  return ids;
}

// The switch is stored as a number: 0.5 and above shows the mask, while 0.49, a missing entry or
// NaN does not.
bool step_shows_mask(const StepDto& step) {
  const auto it = step.parameters.find("maskView");
  return it != step.parameters.end() && it->second >= 0.5;
}

// Returns the id of the first active step missing from the list, in step order. Inactive steps are
// passed over, so a switched-off effect without a kernel does not block a render.
std::optional<std::string> detail::find_unsupported_step_in(std::span<const StepDto> steps,
                                                            std::span<const std::string_view> native_ids) {
  for (const StepDto& s : steps)
    if (is_active(s) && std::find(native_ids.begin(), native_ids.end(), s.effect_id) == native_ids.end())
      return s.effect_id;
  return std::nullopt;
}

std::optional<std::string> find_unsupported_step(std::span<const StepDto> steps) {
  return detail::find_unsupported_step_in(steps, native_effect_ids());
}

// An empty list, or one holding only inactive steps, counts as supported.
bool all_steps_supported(std::span<const StepDto> steps) { return !find_unsupported_step(steps); }

// Runs the effect alone and consumes the picture; opacity and mask are left to the caller. A
// caller that still needs the picture from before the step has to keep its own, as failure does
// not hand it back.
std::expected<RgbaImage, RenderError> apply_step(const StepDto& step, RgbaImage image, const RenderContext& context) {
  // "core.basic" through apply_basic_in_place, "core.structure" through apply_structure, the
  // filters through run_filter_step. An effect without a kernel is reported as unsupported so
  // that the page renders the edit itself. A blended step arrives here as a copy, so the
  // in-place form serves both cases.
  if (step.effect_id == "core.basic") {
    auto out = apply_basic_in_place(std::move(image), resolve_basic_parameters(step.parameters), context);
    if (!out) return std::unexpected(out.error());
    // The picture sits inside the expected object, where a plain return would not move it; the
    // explicit move hands its buffer over.
    return std::move(*out);
  }
  if (step.effect_id == "core.structure") {
    auto out = apply_structure(std::move(image), structure_params(step.parameters), context);
    if (!out) return std::unexpected(out.error());
    return std::move(*out);
  }
  if (step.effect_id.starts_with("filter.")) {
    if (!step.lut) return run_filter_step(step.effect_id, std::move(image), step.parameters, context);
    // The context is const and shared by all steps, so the table goes into a local copy that ends
    // with this call and no later step sees it. The pointer is borrowed from the step.
    RenderContext with_table = context;
    with_table.lut = step.lut.get();
    return run_filter_step(step.effect_id, std::move(image), step.parameters, with_table);
  }
  // Also the point where an unknown effect stops when the run was started through run_steps, which
  // does no check in advance.
  return std::unexpected(Unsupported{step.effect_id});
}

// Each colour channel moves from the before pixel towards the step's result by the weight, in
// linear light; alpha stays the before pixel's.
static void blend_pixel(const float* before, float* after, double weight) {
  // Before 0.2, result 0.6 and weight 0.25 give 0.2 + 0.4 * 0.25 = 0.3. Weight 0 gives back the
  // before value.
  for (std::size_t c = 0; c < 3; ++c) {
    const double bv = static_cast<double>(before[c]);
    const double av = static_cast<double>(after[c]);
    after[c] = static_cast<float>(bv + (av - bv) * weight);
  }
  after[3] = before[3];
}

// Mixes in place over the step's result. A non-finite opacity becomes 0 and so restores the
// colours from before the step.
RgbaImage blend_by_opacity(std::span<const float> before, RgbaImage after, double opacity) {
  const double o = clamp_opacity(opacity);
  // At full opacity the result goes back as it is, with the step's own alpha; below that, each
  // mixed pixel takes its alpha from the before picture.
  if (o == 1.0) return after;
  // The shorter buffer sets the limit, so neither is read past its end; pixels of the result
  // beyond it stay unmixed.
  const std::size_t pixels = std::min(before.size(), after.pixels.size()) / 4;
  float* out = after.pixels.data();
  const float* in = before.data();
  // The grain here counts pixels, not rows as in the masked loops.
  par::for_chunks(pixels, 16384, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) {
      blend_pixel(in + 4 * i, out + 4 * i, o);
    }
  });
  return after;
}

// Mixes the half-open row range in place. The mask pointer is dereferenced without a test, so this
// form needs a mask; the mask view also works without one.
void blend_masked_rows(const MaskedStep& step, const RgbaImage& before, RgbaImage& after, std::size_t row_begin,
                       std::size_t row_end) {
  // Mask geometry is measured on the full picture, so a tile adds its own offset: column 10 of a
  // tile starting at x = 512 is weighed at X = 522. With tile coordinates the mask would start
  // afresh in each tile.
  const double W = static_cast<double>(step.frame.full_width);
  const double H = static_cast<double>(step.frame.full_height);
  for (std::size_t r = row_begin; r < row_end; ++r) {
    const float* in = before.row(r);
    float* out = after.row(r);
    const float* colours = step.colour_source ? step.colour_source->row(r) : nullptr;
    const double Y = static_cast<double>(step.frame.y + r);
    for (std::size_t c = 0; c < before.width; ++c) {
      // Without a colour source the weight is asked for with black; the caller then has no sampled
      // point colours either.
      const Rgb colour = colours ? pixel_rgb(colours + 4 * c) : Rgb{0.0, 0.0, 0.0};
      const double X = static_cast<double>(step.frame.x + c);
      // The luminance band looks at the picture entering this step, while the point colours
      // compare against the colour source, the input of the run. The factors multiply: 0.8 * 0.5 *
      // 0.5 moves the pixel by 0.2.
      const double w = mask_weight(*step.mask, X, Y, W, H, colour, step.point_colours, step.ai_maps, step.warp) *
                       lum_band(*step.mask, pixel_rgb(in + 4 * c)) * step.opacity;
      blend_pixel(in + 4 * c, out + 4 * c, w);
    }
  }
}

// Draws the same product of factors that the masked blend uses, so the view matches what the step
// would change. Without a mask the whole picture takes one grey, set by opacity.
void draw_mask_rows(const MaskedStep& step, const RgbaImage& current, RgbaImage& out, std::size_t row_begin,
                    std::size_t row_end) {
  const double W = static_cast<double>(step.frame.full_width);
  const double H = static_cast<double>(step.frame.full_height);
  for (std::size_t r = row_begin; r < row_end; ++r) {
    const float* in = current.row(r);
    // Falls back to the current picture, where the blend falls back to black.
    const float* colours = step.colour_source ? step.colour_source->row(r) : in;
    float* dst = out.row(r);
    const double Y = static_cast<double>(step.frame.y + r);
    for (std::size_t c = 0; c < current.width; ++c) {
      double t = step.opacity;
      if (step.mask) {
        const double X = static_cast<double>(step.frame.x + c);
        t = step.opacity * lum_band(*step.mask, pixel_rgb(in + 4 * c)) *
            mask_weight(*step.mask, X, Y, W, H, pixel_rgb(colours + 4 * c), step.point_colours, step.ai_maps,
                        step.warp);
      }
      // The weight is meant as a display value, but the picture is held in linear light, so it is
      // decoded first: 0.5 is stored as about 0.214 and shows as middle grey once encoded.
      const float grey = static_cast<float>(srgb_decode(clamp01(t)));
      dst[4 * c] = grey;
      dst[4 * c + 1] = grey;
      dst[4 * c + 2] = grey;
      dst[4 * c + 3] = 1.0f;
    }
  }
}

// Leaves the source untouched. The basic step has a form that reads it directly and spares the
// extra copy; the others work in place and get a copy to consume.
std::expected<RgbaImage, RenderError> apply_step_to_copy(const StepDto& step, const RgbaImage& image,
                                                         const RenderContext& context) {
  if (step.effect_id == "core.basic") {
    auto out = apply_basic(image, resolve_basic_parameters(step.parameters), context);
    if (!out) return std::unexpected(out.error());
    return std::move(*out);
  }
  return apply_step(step, copy_image(image), context);
}

namespace {

// The steps from `start` on, over `owned` or, while it is empty, over `*borrowed`, which stays
// as it is: a step then works on a copy of it, or reads it itself through `on_copy`.
std::expected<RgbaImage, RenderError> run_steps_over(const detail::StepEffect& effect,
                                                     const detail::StepEffectOnCopy& on_copy,
                                                     std::optional<RgbaImage> owned, const RgbaImage* borrowed,
                                                     std::size_t start, std::span<const StepDto* const> active_steps,
                                                     const RgbaImage* input_copy, const RenderContext& context,
                                                     const ProgressFn& progress, SnapshotRequest* snapshot) {
  // Evaluated afresh at each use, because the run can begin on the borrowed picture and go over to
  // an owned one after its first step. One of the two must be present.
  const auto current = [&]() -> const RgbaImage& { return owned ? *owned : *borrowed; };
  // Mask weights read the input copy at the current picture's row and column.
  if (input_copy)
    check(input_copy->width == current().width && input_copy->height == current().height,
          "The input copy does not match the image.");
  // Keeps the current picture intact for the blend that follows; without a dedicated copying form,
  // the in-place effect gets a copy.
  const auto effect_on_copy = [&](const StepDto& step) {
    return on_copy ? on_copy(step, current(), context) : effect(step, copy_image(current()), context);
  };
  const std::size_t count = active_steps.size();
  for (std::size_t i = start; i < count; ++i) {
    const StepDto& step = *active_steps[i];
    const RgbaImage& image = current();
    // Taken before the step runs, so the slot holds the input of step `target`, and a later run
    // can begin there with that index as `start`.
    if (snapshot && snapshot->target == i) snapshot->slot = copy_image(image);
    if (progress) progress(i, count, step.effect_id);

    const Region frame = picture_frame(context, image.width, image.height);
    const std::optional<MaskSpec> mask = parse_mask(step.parameters);
    const double o = clamp_opacity(step.opacity);

    // The step's effect is not run and the steps after it are skipped: the grey picture is the
    // result.
    if (step_shows_mask(step)) {
      MaskedStep view{mask ? &*mask : nullptr, o,           frame, input_copy ? input_copy : &image, {},
                      context.ai_maps,         context.warp};
      std::vector<double> colours;
      // Sampled from the source chosen in the view, so the points and the pixels compared with
      // them come from one picture.
      if (uses_colour_points(mask)) colours = step_point_colours(context, *mask, *view.colour_source, frame);
      view.point_colours = colours;
      return mask_view(view, image);
    }

    // Nothing of the old picture is needed afterwards, so an owned one is moved into the effect
    // without a copy. The raw opacity is tested: NaN fails here and is blended as 0.
    if (!mask && step.opacity >= 1.0) {
      auto next = owned ? effect(step, std::move(*owned), context) : effect_on_copy(step);
      if (!next) return std::unexpected(next.error());
      owned = std::move(*next);
      continue;
    }

    // From here the picture from before the step is mixed back in, so the effect must not consume
    // it. `owned` is replaced only after the blend has finished reading.
    auto result = effect_on_copy(step);
    if (!result) return std::unexpected(result.error());
    if (!mask) {
      owned = blend_by_opacity(image.pixels, std::move(*result), step.opacity);
      continue;
    }
    std::vector<double> colours;
    // Without an input copy nothing is sampled and the list of point colours stays empty.
    if (uses_colour_points(mask) && input_copy) colours = step_point_colours(context, *mask, *input_copy, frame);
    const MaskedStep blend{&*mask, o, frame, input_copy, colours, context.ai_maps, context.warp};
    owned = masked_blend(blend, image, std::move(*result));
  }
  // Still empty only if no step ran over the borrowed picture; the caller then gets a copy, since
  // the result must be its own.
  if (owned) return std::move(*owned);
  return copy_image(*borrowed);
}

}  // namespace

namespace detail {

// Takes the picture over, so full-strength steps without a mask can work in its buffer.
std::expected<RgbaImage, RenderError> run_steps_with(const StepEffect& effect, RgbaImage image, std::size_t start,
                                                     std::span<const StepDto* const> active_steps,
                                                     const RgbaImage* input_copy, const RenderContext& context,
                                                     const ProgressFn& progress, SnapshotRequest* snapshot,
                                                     const StepEffectOnCopy& on_copy) {
  return run_steps_over(effect, on_copy, std::move(image), nullptr, start, active_steps, input_copy, context, progress,
                        snapshot);
}

// For a source the caller keeps: it must outlive the call, and the first step writes to a new
// picture.
std::expected<RgbaImage, RenderError> run_steps_over_with(const StepEffect& effect, const RgbaImage& source,
                                                          std::size_t start,
                                                          std::span<const StepDto* const> active_steps,
                                                          const RgbaImage* input_copy, const RenderContext& context,
                                                          const ProgressFn& progress, SnapshotRequest* snapshot,
                                                          const StepEffectOnCopy& on_copy) {
  return run_steps_over(effect, on_copy, std::nullopt, &source, start, active_steps, input_copy, context, progress,
                        snapshot);
}

std::expected<RgbaImage, RenderError> render_recipe_with(const StepEffect& effect, RgbaImage image,
                                                         std::span<const StepDto> steps, const RenderContext& context,
                                                         const ProgressFn& progress, const StepEffectOnCopy& on_copy) {
  // Checked before any pixel is touched, so a refusal costs no rendering.
  if (auto unsupported = find_unsupported_step(steps)) return std::unexpected(Unsupported{std::move(*unsupported)});
  // Holds pointers into the caller's steps. Progress indices and totals count active steps only: 5
  // steps with 2 switched off report a total of 3.
  std::vector<const StepDto*> active;
  for (const StepDto& s : steps)
    if (is_active(s)) active.push_back(&s);

  // A full copy of the picture is costly, so it is made only when some step will read it; one such
  // step settles the question.
  bool needs_input_copy = false;
  for (const StepDto* s : active) {
    if (step_shows_mask(*s) || uses_colour_points(parse_mask(s->parameters))) {
      needs_input_copy = true;
      break;
    }
  }
  std::optional<RgbaImage> input_copy;
  // Has to come before the move below, which gives the picture away.
  if (needs_input_copy) input_copy = copy_image(image);
  return run_steps_with(effect, std::move(image), 0, active, input_copy ? &*input_copy : nullptr, context, progress,
                        nullptr, on_copy);
}

}  // namespace detail

std::expected<RgbaImage, RenderError> render_recipe(RgbaImage image, std::span<const StepDto> steps,
                                                    const RenderContext& context, const ProgressFn& progress) {
  return detail::render_recipe_with(apply_step, std::move(image), steps, context, progress, apply_step_to_copy);
}

// Expects steps already filtered to the active ones, and an input copy if any mask samples
// colours. `start` counts within that list; at or past its end the picture comes back unchanged.
std::expected<RgbaImage, RenderError> run_steps(RgbaImage image, std::size_t start,
                                                std::span<const StepDto* const> active_steps,
                                                const RgbaImage* input_copy, const RenderContext& context,
                                                const ProgressFn& progress, SnapshotRequest* snapshot) {
  return detail::run_steps_with(apply_step, std::move(image), start, active_steps, input_copy, context, progress,
                                snapshot, apply_step_to_copy);
}

}  // namespace lq::core

#pragma once
// The render pipeline: applies an edit's active steps one after another over an image and
// blends each step's result into its input by the step's opacity and local mask.
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lq/core/image.h"
#include "lq/core/mask.h"
#include "lq/core/render_context.h"
#include "lq/core/steps.h"

namespace lq::core {

// Called before each active step: (index among the active steps, their count, effect id).
using ProgressFn = std::function<void(std::size_t index, std::size_t count, std::string_view effect_id)>;

// Asks `run_steps` for a copy of the image entering active step `target`.
struct SnapshotRequest {
  std::optional<std::size_t> target;
  std::optional<RgbaImage> slot;
};

bool is_supported(std::string_view effect_id);
// The 69 effects this build renders itself, in the fixed order the page is told ("core.basic"
// first). The page renders every other effect with its own pipeline.
std::span<const std::string_view> native_effect_ids();
// True when the step's "maskView" is present and at least 0.5.
bool step_shows_mask(const StepDto& step);
// The identifier of the first active step the engine cannot render.
std::optional<std::string> find_unsupported_step(std::span<const StepDto> steps);
bool all_steps_supported(std::span<const StepDto> steps);

// Renders the whole edit (inactive steps included; they are skipped) over the image.
std::expected<RgbaImage, RenderError> render_recipe(RgbaImage image, std::span<const StepDto> steps,
                                                    const RenderContext& context, const ProgressFn& progress);
// Runs active steps [start, end) over the image. `input_copy` is the unedited picture when a
// step needs its colours; `snapshot` may ask for the image entering one step.
std::expected<RgbaImage, RenderError> run_steps(RgbaImage image, std::size_t start,
                                                std::span<const StepDto* const> active_steps,
                                                const RgbaImage* input_copy, const RenderContext& context,
                                                const ProgressFn& progress, SnapshotRequest* snapshot);

// The effect of one step over an image it takes over: the next image, or why there is none.
std::expected<RgbaImage, RenderError> apply_step(const StepDto& step, RgbaImage image, const RenderContext& context);
// The same over an image it leaves as it is: core.basic reads the image's rows itself where it
// can, every other effect works on a copy.
std::expected<RgbaImage, RenderError> apply_step_to_copy(const StepDto& step, const RgbaImage& image,
                                                         const RenderContext& context);

// Colour channels move from `before` towards `after` by the clamped opacity; alpha stays before's.
RgbaImage blend_by_opacity(std::span<const float> before, RgbaImage after, double opacity);

// What the masked blend and the mask view of one step read besides the images.
struct MaskedStep {
  const MaskSpec* mask = nullptr;            // absent: no mask (mask view only)
  double opacity = 0.0;                      // already clamped to 0..1
  Region frame;                              // the step's picture frame
  const RgbaImage* colour_source = nullptr;  // image whose colours the points compare; absent: black
  std::span<const double> point_colours;
  const AiMaps* ai_maps = nullptr;
  const WarpModel* warp = nullptr;
};

// Rows [row_begin, row_end) of the masked blend: `after` moves back towards `before` by the weight.
void blend_masked_rows(const MaskedStep& step, const RgbaImage& before, RgbaImage& after, std::size_t row_begin,
                       std::size_t row_end);
// Rows [row_begin, row_end) of the mask view of `current` into `out`: the weight as grey.
void draw_mask_rows(const MaskedStep& step, const RgbaImage& current, RgbaImage& out, std::size_t row_begin,
                    std::size_t row_end);

namespace detail {
// native_effect_ids of a build whose filter kernels are the ones `has_kernel` answers true for,
// and the first active step such a build refuses: a test stands in a build without a kernel.
std::vector<std::string_view> native_effect_ids_with(bool (*has_kernel)(std::string_view effect_id));
std::optional<std::string> find_unsupported_step_in(std::span<const StepDto> steps,
                                                    std::span<const std::string_view> native_ids);
// The pipeline with another step effect in place of `apply_step`, for tests of the pipeline alone.
using StepEffect =
    std::function<std::expected<RgbaImage, RenderError>(const StepDto&, RgbaImage, const RenderContext&)>;
// A step's effect over an image it leaves as it is; when there is none, the step effect gets a
// copy.
using StepEffectOnCopy =
    std::function<std::expected<RgbaImage, RenderError>(const StepDto&, const RgbaImage&, const RenderContext&)>;
std::expected<RgbaImage, RenderError> render_recipe_with(const StepEffect& effect, RgbaImage image,
                                                         std::span<const StepDto> steps, const RenderContext& context,
                                                         const ProgressFn& progress,
                                                         const StepEffectOnCopy& on_copy = {});
std::expected<RgbaImage, RenderError> run_steps_with(const StepEffect& effect, RgbaImage image, std::size_t start,
                                                     std::span<const StepDto* const> active_steps,
                                                     const RgbaImage* input_copy, const RenderContext& context,
                                                     const ProgressFn& progress, SnapshotRequest* snapshot,
                                                     const StepEffectOnCopy& on_copy = {});
// run_steps_with over a picture that stays as it is (a cached source or snapshot): the first
// step that runs reads it, instead of a full copy made before.
std::expected<RgbaImage, RenderError> run_steps_over_with(const StepEffect& effect, const RgbaImage& source,
                                                          std::size_t start,
                                                          std::span<const StepDto* const> active_steps,
                                                          const RgbaImage* input_copy, const RenderContext& context,
                                                          const ProgressFn& progress, SnapshotRequest* snapshot,
                                                          const StepEffectOnCopy& on_copy = {});
}  // namespace detail

}  // namespace lq::core

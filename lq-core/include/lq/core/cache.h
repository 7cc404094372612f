#pragma once
// Preview result cache: while one step of a long edit changes many times a second, renders
// restart from a snapshot of the image entering the first changed step instead of the source.
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lq/core/image.h"
#include "lq/core/pipeline.h"
#include "lq/core/render_context.h"
#include "lq/core/steps.h"

namespace lq::core {

struct RenderSnapshot {
  std::vector<std::string> keys;  // the keys of the steps before the snapshot
  RgbaImage image;                // the image entering step number keys.size()
};

// What the cache keeps for one document (or preview width) between renders.
struct RenderCache {
  std::string source_key;
  std::vector<std::string> last_keys;
  std::optional<RenderSnapshot> snapshot;
};

// "{effect}|{opacity}" then "|{name}={value}" per parameter in byte order of the names, every
// number written as the decimal of its IEEE 754 bit pattern.
std::string step_key(const StepDto& step);

// Renders a copy of `source` (never consumed), reusing and updating `cache`. No progress reports.
std::expected<RgbaImage, RenderError> render_recipe_cached(const RgbaImage& source, std::span<const StepDto> steps,
                                                           const RenderContext& context, RenderCache& cache,
                                                           std::string_view source_key);

namespace detail {
// The cached render with another step effect, for tests of the cache alone.
std::expected<RgbaImage, RenderError> render_recipe_cached_with(const StepEffect& effect, const RgbaImage& source,
                                                                std::span<const StepDto> steps,
                                                                const RenderContext& context, RenderCache& cache,
                                                                std::string_view source_key,
                                                                const StepEffectOnCopy& on_copy = {});
}  // namespace detail

}  // namespace lq::core

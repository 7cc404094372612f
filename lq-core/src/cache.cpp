/*
 * Renders a recipe again without repeating the steps before the one being edited. Each active step
 * becomes a text key; the keys of this call are compared with those of the last, and the picture
 * at the first difference is kept as a snapshot from which later calls start. The cache object
 * carries the source key, the last keys and that one snapshot between calls, and no lock is taken
 * here, so calls sharing a cache must not overlap.
 */
#include "lq/core/cache.h"

#include <algorithm>
#include <bit>
#include <cstdint>

#include <fmt/format.h>

#include "lq/core/mask.h"
#include "lq/core/pipeline.h"

namespace lq::core {

namespace {

std::uint64_t bits_of(double v) { return std::bit_cast<std::uint64_t>(v); }

void ignore_progress(std::size_t, std::size_t, std::string_view) {}

}  // namespace

std::string step_key(const StepDto& step) {
  // Sorted by name, so the order in which the container yields the parameters does not change the
  // key.
  std::vector<std::pair<std::string_view, double>> params(step.parameters.begin(), step.parameters.end());
  // std::string_view compares through char_traits<char>, i.e. as unsigned bytes.
  std::sort(params.begin(), params.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string key = fmt::format("{}|{}", step.effect_id, bits_of(step.opacity));
  for (const auto& [name, value] : params) fmt::format_to(std::back_inserter(key), "|{}={}", name, bits_of(value));
  return key;
}

namespace detail {

std::expected<RgbaImage, RenderError> render_recipe_cached_with(const StepEffect& effect, const RgbaImage& source,
                                                                std::span<const StepDto> steps,
                                                                const RenderContext& context, RenderCache& cache,
                                                                std::string_view source_key,
                                                                const StepEffectOnCopy& on_copy) {
  if (auto unsupported = find_unsupported_step(steps)) return std::unexpected(Unsupported{std::move(*unsupported)});
  std::vector<const StepDto*> active;
  for (const StepDto& s : steps)
    if (is_active(s)) active.push_back(&s);
  // A mask view shows one step's mask, not a result worth keeping.
  if (std::any_of(active.begin(), active.end(), [](const StepDto* s) { return step_shows_mask(*s); }))
    return render_recipe_with(effect, copy_image(source), steps, context, ignore_progress, on_copy);

  // Only the key is compared, not the pixels: a caller must pass another key for another picture.
  if (cache.source_key != source_key) {
    cache.source_key = std::string(source_key);
    cache.last_keys.clear();
    cache.snapshot.reset();
  }
  std::vector<std::string> keys;
  keys.reserve(active.size());
  for (const StepDto* s : active) keys.push_back(step_key(*s));

  // Length of the common prefix: last A B C and now A B D give 2.
  std::size_t unchanged = 0;
  while (unchanged < keys.size() && unchanged < cache.last_keys.size() && keys[unchanged] == cache.last_keys[unchanged])
    ++unchanged;

  std::optional<RgbaImage> input_copy;
  if (std::any_of(active.begin(), active.end(), [](const StepDto* s) {
        const auto mask = parse_mask(s->parameters);
        return mask && mask->points_on;
      }))
    input_copy = copy_image(source);

  std::size_t start = 0;
  const RenderSnapshot* snap = cache.snapshot ? &*cache.snapshot : nullptr;
  // The size test comes first, since std::equal reads as many new keys as the snapshot has.
  if (snap && snap->keys.size() <= keys.size() && std::equal(snap->keys.begin(), snap->keys.end(), keys.begin()))
    start = snap->keys.size();

  SnapshotRequest request;
  // With A B unchanged and no snapshot, start is 0 and one is taken at 2; a following A B E starts
  // at 2 and runs E alone. An identical recipe takes none.
  const bool take_snapshot = start < unchanged && unchanged < keys.size();
  if (take_snapshot) request.target = unchanged;

  auto rendered = run_steps_over_with(effect, start > 0 ? snap->image : source, start, active,
                                      input_copy ? &*input_copy : nullptr, context, ignore_progress,
                                      take_snapshot ? &request : nullptr, on_copy);
  // A failed render leaves the last keys and the snapshot for the next comparison.
  if (!rendered) return rendered;
  // Replaced only after the run, which may have been reading the old snapshot's image.
  if (take_snapshot && request.slot)
    cache.snapshot = RenderSnapshot{std::vector<std::string>(keys.begin(), keys.begin() + unchanged),
                                    std::move(*request.slot)};
  cache.last_keys = std::move(keys);
  return rendered;
}

}  // namespace detail

std::expected<RgbaImage, RenderError> render_recipe_cached(const RgbaImage& source, std::span<const StepDto> steps,
                                                           const RenderContext& context, RenderCache& cache,
                                                           std::string_view source_key) {
  return detail::render_recipe_cached_with(apply_step, source, steps, context, cache, source_key, apply_step_to_copy);
}

}  // namespace lq::core

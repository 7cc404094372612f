// The AI maps of the open photo: which stages an edit needs, and making or reusing them on the
// document's proxy. The cached maps are never changed: a pass works on a copy and swaps it in.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "lq/ai/vision.h"
#include "lq/app/core/startup.h"
#include "lq/app/ai/photo_analysis.h"
#include "lq/core/mask.h"
#include "lq/core/portrait/ai_maps.h"
#include "lq/core/portrait/depth.h"
#include "lq/core/portrait/shape_params.h"

namespace lq::app {

namespace {

using MapsHandle = std::shared_ptr<const lq::core::AiMaps>;

// Here a step at zero opacity counts as switched off, so its mask or effect asks for no model.
bool active(const lq::core::StepDto& step) { return step.enabled && step.opacity > 0.0; }

// The step's mask when it uses an AI region.
std::optional<lq::core::MaskSpec> ai_region_mask(const lq::core::StepDto& step) {
  auto mask = lq::core::parse_mask(step.parameters);
  if (!mask || !mask->ai) return std::nullopt;
  return mask;
}

// Null stands both for a slot that can't be had and for one not filled yet; callers treat the two
// alike, as nothing cached. The returned handle shares ownership, so the maps live on if the slot
// is filled anew meanwhile.
MapsHandle read_slot(const Document& document) {
  auto slot = document.ai_maps.lock();
  if (!slot || !slot->has_value()) return nullptr;
  return **slot;
}

// Without a slot this does nothing: the caller still hands its maps on, and just the later reuse
// is lost.
void store_slot(const Document& document, MapsHandle maps) {
  if (auto slot = document.ai_maps.lock()) *slot = std::move(maps);
}

std::uint64_t ms_since(std::chrono::steady_clock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

}  // namespace

// The in-focus region needs neither model, so it must be sorted out first, or one of the two tests
// below would claim it. Indices under depth, and 22, need people, with depth as well for
// behind_person; the rest need depth alone.
AiNeeds ai_region_needs(std::uint8_t index) {
  if (index == lq::core::ai_kind::in_focus) return {};
  if (index < lq::core::ai_kind::depth || index == 22) return {index == lq::core::ai_kind::behind_person, true};
  return {true, false};
}

AiNeeds steps_need_ai_masks(std::span<const lq::core::StepDto> steps) {
  AiNeeds needs;
  bool mask_wants_people = false;
  for (const auto& step : steps) {
    if (!active(step)) continue;
    if (auto mask = ai_region_mask(step)) {
      const AiNeeds region = ai_region_needs(mask->ai_index);
      mask_wants_people = mask_wants_people || region.people;
      needs.depth = needs.depth || region.depth;
    }
    // These three effects ask for depth with or without a mask on the step.
    if (step.effect_id == "filter.atmosphere" || step.effect_id == "filter.light-pollution" ||
        step.effect_id == "filter.sky-enhance")
      needs.depth = true;
  }
  // The shape check gets the whole list, with the inactive steps that the loop above passed over.
  needs.people = mask_wants_people || lq::core::shape_steps_need_ai(steps);
  return needs;
}

// A null handle is a success and means that no step needs maps; callers must tell it from an
// error.
std::expected<std::shared_ptr<const lq::core::AiMaps>, std::string> ai_maps_for_steps(
    AiState* ai, std::span<const lq::core::StepDto> steps, const Document& document, bool gpu_allowed) {
  const AiNeeds needs = steps_need_ai_masks(steps);
  // An in-focus mask sets neither need yet still reads the maps, so AI masks are looked for
  // separately. Without this, such a step would end at the null return below.
  const bool any_ai_mask = std::any_of(steps.begin(), steps.end(),
                                       [](const auto& s) { return active(s) && ai_region_mask(s); });
  if (!needs.depth && !needs.people && !any_ai_mask) return nullptr;
  auto analysis = analyse_photo(ai, document, gpu_allowed, needs.depth, needs.people);
  if (!analysis) return std::unexpected(std::move(analysis.error()));
  return std::move(analysis->maps);
}

// Runs just the stages that are both asked for and missing. With depth cached and people empty, a
// request for both gives need_depth false and need_people true: the copy keeps its depth planes
// and the face search alone runs.
std::expected<PhotoAnalysis, std::string> analyse_photo(AiState* ai, const Document& document, bool gpu_allowed,
                                                        bool depth, bool people) {
  MapsHandle cached = read_slot(document);
  const bool need_depth = depth && (!cached || cached->depth.empty());
  const bool need_people = people && (!cached || cached->people.empty());

  if (!need_depth && !need_people) {
    // Looks for an engine that is already loaded and starts none; without one the device name
    // stays empty.
    const auto engine = loaded_ai_engine(ai);
    std::string device = engine ? engine->device : std::string();
    if (cached) return PhotoAnalysis{std::move(cached), std::move(device), 0, true};
    const auto start = std::chrono::steady_clock::now();
    MapsHandle fresh = std::make_shared<const lq::core::AiMaps>(lq::core::new_ai_maps(*document.proxy));
    const auto ms = ms_since(start);
    store_slot(document, fresh);
    return PhotoAnalysis{std::move(fresh), std::move(device), ms, false};
  }

  auto engine = start_ai_engine(ai, gpu_allowed);
  if (!engine) return std::unexpected(std::move(engine.error()));

  // The clock starts after the engine is up, so the reported time leaves out its start.
  const auto start = std::chrono::steady_clock::now();
  auto working = std::make_shared<lq::core::AiMaps>(cached ? lq::core::AiMaps(*cached)
                                                           : lq::core::new_ai_maps(*document.proxy));
  // A failure in either stage returns before store_slot, so the slot keeps what it had. If the
  // face search fails, depth planes just made are dropped with the working copy.
  if (need_depth) {
    auto plane = lq::ai::estimate_depth(**engine, *document.proxy);
    if (!plane) return std::unexpected(std::move(plane.error()));
    lq::core::add_depth_maps(*working, *plane);
  }
  if (need_people) {
    if (auto found = lq::ai::find_faces(**engine, *working, *document.proxy); !found)
      return std::unexpected(std::move(found.error()));
  }
  const auto ms = ms_since(start);
  log_line(fmt::format("[ai] photo analysed in {} ms on {} (depth {}, people {})", ms, (*engine)->device, need_depth,
                       need_people));
  MapsHandle made = std::move(working);
  store_slot(document, made);
  return PhotoAnalysis{std::move(made), (*engine)->device, ms, false};
}

}  // namespace lq::app

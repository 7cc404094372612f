/*
 * Applies, adjusts and removes the AI restoration tools of the open document. The body functions
 * take the work lock, fetch the document and commit the outcome; the task functions between them
 * work on a copy of the layers and return a new document. Each task ends in rebuild, which updates
 * the area maps, composes the source and wraps it up. A restoration model runs just when the
 * tool's slot does not already hold the requested kind. Until the commit the open document keeps
 * its source and layers, so an error on the way leaves them unchanged.
 */
#include "lq/app/commands/ai_restore.h"

#include <fmt/format.h>

#include <chrono>
#include <mutex>

#include "lq/app/ai/restore_layers.h"
#include "lq/app/core/startup.h"
#include "lq/app/core/guards.h"
#include "lq/app/gpu/gpu_access.h"
#include "lq/core/restore/detail_layer.h"
#include "lq/core/restore/noise_level.h"

namespace lq::app {
namespace {

using Clock = std::chrono::steady_clock;
using lq::core::Rgb16Image;

constexpr const char* kAnotherAiTool = "Wait — another AI tool is working.";

std::uint64_t ms_since(Clock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

bool is_denoise(RestoreKind kind) { return kind == RestoreKind::denoise || kind == RestoreKind::denoise_smooth; }

std::shared_ptr<const AiRestoreLayers> layers_of(const Document& document) {
  return document.ai_layers ? *document.ai_layers : nullptr;
}

// The document's layers to change: a copy of its own, or new ones over its source.
AiRestoreLayers starting_layers(const Document& document) {
  // The copy shares its images through pointers, so it is cheap, and changing it does not touch
  // the document's own layers.
  if (auto held = layers_of(document)) return *held;
  AiRestoreLayers layers;
  layers.original = document.source;
  return layers;
}

// Re-mixes, composes the working source and builds the document around it; without any tool
// left, the original photo is the source again and the layers are gone.
std::expected<DocumentHandle, std::string> rebuild(AiRestoreLayers layers, const Document& document, AiState* ai,
                                                   bool gpu_allowed,
                                                   std::optional<RestoreKind> area_changed = std::nullopt) {
  // Stored areas go too at this point, as the new document has no layers to keep them in.
  if (!any_tool_applied(layers)) return prepare_ai_source(document, layers.original, nullptr);
  // The area maps must be ready before composing, because the masks read them.
  if (auto mixed = remix_ai_layers(layers, document, ai, gpu_allowed); !mixed)
    return std::unexpected(std::move(mixed.error()));
  const auto start = Clock::now();
  auto source = std::make_shared<const Rgb16Image>(compose_restored_source(layers));
  if (area_changed)
    log_line(fmt::format("[ai] area of {} set; re-mixed in {} ms", restore_kind_text(*area_changed), ms_since(start)));
  // `layers` is moved last, after the source has been composed from it.
  return prepare_ai_source(document, std::move(source), std::make_shared<const AiRestoreLayers>(std::move(layers)));
}

// The composition measures sharpen and detail against the image they were run on. Against a new
// denoise image their old results would carry the difference between the two images along, so both
// are dropped; their areas stay.
void drop_for_new_denoise(AiRestoreLayers& layers) {
  if (layers.sharpen) {
    layers.sharpen.reset();
    log_line("[ai] sharpen dropped: it was worked out without this denoise");
  }
  if (layers.detail) {
    layers.detail.reset();
    log_line("[ai] AI Detail dropped: it was worked out without this denoise");
  }
}

Outcome status_reply(AppState& state, RestoreKind kind) {
  return JsonText{ai_tool_status_json(plan_ai_tool(state, kind))};
}

Outcome commit_and_reply(AppState& state, RestoreKind kind, std::expected<DocumentHandle, std::string> made) {
  if (!made) return std::unexpected(std::move(made.error()));
  if (auto ok = commit_document(state, std::move(*made)); !ok) return std::unexpected(std::move(ok.error()));
  return status_reply(state, kind);
}

// Clears the flag when the run ends, however it ends.
struct BusyRelease {
  std::atomic<bool>* flag;
  ~BusyRelease() {
    if (flag) flag->store(false);
  }
};

}  // namespace

std::expected<RestoreKind, std::string> map_restore_kind(std::string_view name) {
  if (const auto kind = parse_restore_kind(name)) return *kind;
  return std::unexpected(fmt::format("unknown AI restoration: {}", name));
}

// Returns a document with the tool applied, or an error if a run fails or is cancelled.
std::expected<DocumentHandle, std::string> ai_restore_task(const AiRestoreRun& run, const Document& document) {
  AiRestoreLayers layers = starting_layers(document);
  const RestoreKind kind = run.kind;
  const double strength = lq::clamp01(run.strength);
  // Sharpness belongs to the denoise kinds and is stored as 0 for the others.
  const double sharpness = is_denoise(kind) ? lq::clamp01(run.sharpness.value_or(kDefaultRestoreSharpness)) : 0.0;

  auto& slot = tool_slot(layers, kind);
  // The held image is at full strength, so for the same kind new numbers and a new composition are
  // enough. The two denoise kinds share a slot, so the kind is compared too: switching between
  // them needs a new run.
  if (slot && slot->kind == kind) {
    slot->strength = strength;
    slot->sharpness = sharpness;
    return rebuild(std::move(layers), document, run.ai, run.gpu_allowed);
  }

  const Rgb16Image& original = *layers.original;
  const bool on_denoise = !is_denoise(kind) && layers.denoise.has_value();
  // Denoise starts from the original photo even if another denoise is held, so results don't pile
  // up. Sharpen and detail start from the full-strength denoised image, not the mixed one, and
  // therefore stay valid when the denoise strength changes.
  std::shared_ptr<const Rgb16Image> base = on_denoise ? layers.denoise->image : layers.original;
  // When the detail model is there, a denoise makes a second pass for its sharpness setting, and
  // progress is counted over both.
  const bool with_detail = is_denoise(kind) && restore_model_available(run.ai, RestoreKind::detail);
  const std::uint64_t passes = with_detail ? 2 : 1;
  const auto cancelled = cancel_requested(run.cancel);

  const AiTileCallback main_progress = report_ai_tiles(run.progress, passes);
  auto main = run_ai_restore(
      run.ai, kind, run.gpu_allowed, base->pixels, base->width, base->height,
      [&](std::size_t done, std::size_t total, bool slow, bool cpu) { main_progress(done, total, slow, cpu); },
      cancelled, run.system);
  if (!main) return std::unexpected(std::move(main.error()));
  const double megapixels = static_cast<double>(original.width) * static_cast<double>(original.height) / 1e6;
  log_line(fmt::format("[ai] {} {:.1f} MP: {} tiles in {:.1f} s on {}", restore_kind_text(kind), megapixels,
                       main->parts, main->seconds, main->device));

  AiRestoreLayer layer;
  layer.device = main->device;
  layer.seconds = main->seconds;
  layer.tiles = main->parts;
  layer.megapixels = megapixels;
  // Takes the pixels out of `main`; its part count is still read below as the offset for the
  // second pass.
  layer.image = std::make_shared<const Rgb16Image>(
      lq::core::wrap_rgb16(original.width, original.height, std::move(main->pixels)));
  layer.strength = strength;
  layer.sharpness = sharpness;
  layer.kind = kind;

  if (is_denoise(kind)) {
    const Rgb16Image& denoised = *layer.image;
    // The second pass runs on the denoised image, since the composition adds its difference from
    // exactly that image.
    if (with_detail) {
      const AiTileCallback detail_progress = report_ai_tiles_offset(run.progress, main->parts);
      auto detail = run_ai_restore(
          run.ai, RestoreKind::detail, run.gpu_allowed, denoised.pixels, denoised.width, denoised.height,
          [&](std::size_t done, std::size_t total, bool slow, bool cpu) { detail_progress(done, total, slow, cpu); },
          cancelled, run.system);
      if (detail) {
        log_line(fmt::format("[ai] detail {:.1f} MP: {} tiles in {:.1f} s on {}", megapixels, detail->parts,
                             detail->seconds, detail->device));
        layer.ai_detail = std::make_shared<const Rgb16Image>(
            lq::core::wrap_rgb16(original.width, original.height, std::move(detail->pixels)));
        // The time covers both passes, while the tiles and the device stay those of the main pass.
        layer.seconds += detail->seconds;
      } else if (cancelled()) {
        return std::unexpected(std::move(detail.error()));
      } else {
        log_line(fmt::format("[ai] detail model failed ({}); Enhance Sharpness uses the plain detail layer",
                             detail.error()));
      }
    }
    // A denoise layer ends up with either AI detail or this plain layer. It is made even at
    // sharpness 0, so raising the setting later needs no model run.
    if (!layer.ai_detail) {
      const auto start = Clock::now();
      layer.detail_layer = std::make_shared<const std::vector<std::int16_t>>(
          lq::core::restore_detail(denoised.pixels, denoised.width, denoised.height));
      log_line(fmt::format("[ai] denoise: detail layer in {} ms", ms_since(start)));
    }
    // The guide is built from the original and the denoised pixels with the noise level of the
    // original. Keeping it lets a new strength be mixed without working through the whole photo
    // again.
    const auto start = Clock::now();
    const float noise = lq::core::estimate_noise_level(original.pixels, original.width, original.height);
    auto guide = lq::core::mix_denoised(original.pixels, denoised.pixels, original.width, original.height, noise);
    if (!guide) return std::unexpected(std::move(guide.error()));
    layer.mix_guide = std::make_shared<const lq::core::DenoiseMixGuide>(std::move(*guide));
    log_line(fmt::format("[ai] denoise: mix guide (noise {:.2f}) in {} ms", noise, ms_since(start)));
    layers.denoise = std::move(layer);
    drop_for_new_denoise(layers);
  } else if (kind == RestoreKind::sharpen) {
    layers.sharpen = std::move(layer);
    // Records which image the run used, so that the composition subtracts the same one.
    layers.sharpen_on_denoise = on_denoise;
  } else {
    layers.detail = std::move(layer);
    layers.detail_on_denoise = on_denoise;
  }
  return rebuild(std::move(layers), document, run.ai, run.gpu_allowed);
}

std::expected<DocumentHandle, std::string> ai_restore_remove_task(RestoreKind kind, const Document& document,
                                                                  AiState* ai, bool gpu_allowed) {
  AiRestoreLayers layers = starting_layers(document);
  tool_slot(layers, kind).reset();
  // Removing the denoise takes along the tools that were run on its image; those run on the
  // original stay. As the denoise kinds share a slot, naming either of them removes whichever is
  // held.
  if (is_denoise(kind)) {
    if (layers.sharpen_on_denoise) layers.sharpen.reset();
    if (layers.detail_on_denoise) layers.detail.reset();
  }
  return rebuild(std::move(layers), document, ai, gpu_allowed);
}

// No area, or parameters without a mask, clears the tool's area, and the tool then works on the
// whole photo.
std::expected<DocumentHandle, std::string> ai_restore_area_task(RestoreKind kind,
                                                                const std::optional<lq::core::ParamMap>& area,
                                                                const Document& document, AiState* ai,
                                                                bool gpu_allowed) {
  AiRestoreLayers layers = starting_layers(document);
  std::shared_ptr<const AreaMask> mask;
  if (area)
    if (auto built = build_area_mask(*area, *layers.original))
      mask = std::make_shared<const AreaMask>(std::move(*built));
  layers.areas[area_slot(kind)] = std::move(mask);
  return rebuild(std::move(layers), document, ai, gpu_allowed, kind);
}

// The work lock is held through the model run, so other bodies that take it wait until this result
// is committed.
Outcome ai_restore_body(AppState& state, RestoreKind kind, double strength, std::optional<double> sharpness,
                        std::shared_ptr<ProgressSender> progress, const GpuCheckSystem& system) {
  std::lock_guard work(*state.work_lock);
  auto document = require_document(state);
  if (!document) return std::unexpected(std::move(document.error()));
  const bool allowed = gpu_allowed(state.gpu.get());
  const auto held = layers_of(**document);
  // The same test as in ai_restore_task, made early to decide whether the busy flag must be
  // claimed. The two have to agree, or a model could run without the flag.
  const bool needs_run = !held || !tool_slot(*held, kind) || tool_slot(*held, kind)->kind != kind;

  BusyRelease release{nullptr};
  if (needs_run) {
    // Tests and claims in one step, so two callers can't both get through. `release` is armed
    // after the claim, so a refused call does not clear a flag held by another tool.
    if (state.ai_busy->exchange(true)) return std::unexpected(std::string(kAnotherAiTool));
    release.flag = state.ai_busy.get();
    // Clears an earlier cancel request so that it doesn't stop this run. Doing it after the claim
    // keeps a refused call from wiping out a cancel meant for the running tool.
    state.ai_cancel->store(false);
  }
  AiRestoreRun run{kind, strength, sharpness, state.ai.get(), allowed, std::move(progress), state.ai_cancel, system};
  auto made = ai_restore_task(run, **document);
  // The flag is given back before the commit, and the pointer is nulled so that the destructor
  // can't later clear a claim made by another tool in the meantime.
  if (release.flag) {
    release.flag->store(false);
    release.flag = nullptr;
  }
  return commit_and_reply(state, kind, std::move(made));
}

Outcome ai_restore_remove_body(AppState& state, RestoreKind kind) {
  std::lock_guard work(*state.work_lock);
  auto document = require_document(state);
  if (!document) return std::unexpected(std::move(document.error()));
  // Without layers there is nothing to remove, so the reply is the status alone and no new
  // document is committed.
  if (!layers_of(**document)) return status_reply(state, kind);
  const bool allowed = gpu_allowed(state.gpu.get());
  return commit_and_reply(state, kind, ai_restore_remove_task(kind, **document, state.ai.get(), allowed));
}

Outcome ai_restore_area_body(AppState& state, RestoreKind kind, const std::optional<lq::core::ParamMap>& area) {
  std::lock_guard work(*state.work_lock);
  auto document = require_document(state);
  if (!document) return std::unexpected(std::move(document.error()));
  const auto held = layers_of(**document);
  // Areas live in the layers, so while no tool is applied there is nowhere to store one.
  if (!held) return status_reply(state, kind);
  const auto& set = held->areas[area_slot(kind)];
  // Clearing an area that isn't set, or setting one without a mask, would change nothing;
  // returning here saves a new composition.
  if (!set && (!area || !lq::core::parse_mask(*area))) return status_reply(state, kind);
  // The same members with equal numbers as the set area was made from: nothing changes.
  if (set && area && set->params == *area) return status_reply(state, kind);
  const bool allowed = gpu_allowed(state.gpu.get());
  return commit_and_reply(state, kind, ai_restore_area_task(kind, area, **document, state.ai.get(), allowed));
}

}  // namespace lq::app

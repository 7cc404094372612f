#pragma once
// What the editing renders take from the GPU state and the AI service: the running GPU engine,
// the AI maps and the reshaping warp of an edit. The renders reach the graphics card and the AI
// analysis only through these.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "lq/app/ai/ai_state.h"
#include "lq/app/core/state.h"
#include "lq/core/gpu.h"
#include "lq/core/image.h"
#include "lq/core/steps.h"

namespace lq::core {
struct AiMaps;
struct WarpModel;
}  // namespace lq::core

namespace lq::app {

struct AiSlotResult;

// Whether the settings and the environment let work go to the graphics card.
bool gpu_allowed(GpuState* gpu);
// The running GPU engine, or none.
std::shared_ptr<lq::core::GpuEngine> current_gpu_engine(GpuState* gpu);
// True once the engine handed out has failed and must not be used again.
bool gpu_engine_lost(GpuState* gpu);
// The figures of the last large preview (milliseconds, long side, whether the card took part).
void store_preview_figures(GpuState* gpu, std::uint64_t ms, std::uint32_t long_side, bool on_gpu);

// Which AI stages the active steps (enabled, opacity above 0) need: their AI-region masks, the
// depth filters and the body and face shape steps.
struct AiNeeds {
  bool depth = false;
  bool people = false;
  bool operator==(const AiNeeds&) const = default;
};
// What an AI region of a mask needs, by its index: the in-focus region nothing, the people and
// face regions (below 20, and 22) the people analysis (behind-person depth too), the rest depth.
AiNeeds ai_region_needs(std::uint8_t index);
AiNeeds steps_need_ai_masks(std::span<const lq::core::StepDto> steps);
// The AI maps the steps need (made on the document's proxy and kept in its slot), none when
// no step needs any, or the analysis' error text.
std::expected<std::shared_ptr<const lq::core::AiMaps>, std::string> ai_maps_for_steps(
    AiState* ai, std::span<const lq::core::StepDto> steps, const Document& document, bool gpu_allowed);
// What an analysis of the photo gave: its AI maps, the AI engine's device (empty when none
// runs), the milliseconds spent and whether the stored maps were reused unchanged.
struct PhotoAnalysis {
  std::shared_ptr<const lq::core::AiMaps> maps;
  std::string device;
  std::uint64_t ms = 0;
  bool cached = false;
};
// Makes sure the document's AI maps hold the basic planes and, when asked, depth and the
// people and face analysis; computes what is missing on the proxy and stores it in the
// document's slot. Fails with the AI service's text.
std::expected<PhotoAnalysis, std::string> analyse_photo(AiState* ai, const Document& document, bool gpu_allowed,
                                                        bool depth, bool people);
// The body and face reshaping of the steps over a width x height photo, or none.
std::shared_ptr<const lq::core::WarpModel> build_warp(std::span<const lq::core::StepDto> steps,
                                                      const lq::core::AiMaps* maps, std::size_t width,
                                                      std::size_t height);
// A warped copy of a whole picture.
lq::core::RgbaImage warp_image(const lq::core::WarpModel& warp, const lq::core::RgbaImage& image);
// A rectangle of the warped full_width x full_height picture; `read` gives any rectangle of the
// unwarped one.
lq::core::RgbaImage warp_region(const lq::core::WarpModel& warp, const lq::core::PixelRect& rect,
                                std::size_t full_width, std::size_t full_height,
                                const std::function<lq::core::RgbaImage(const lq::core::PixelRect&)>& read);
// The status of the GPU state as its JSON record (mode, engine, card, note, preview figures).
std::string gpu_status_json(GpuState* gpu);

// The applied result in the AI layer slot of `kind`, or none.
std::optional<AiSlotResult> ai_layer_result(const AiRestoreLayers& layers, RestoreKind kind);
// Whether an area is set for the AI layer slot of `kind`.
bool ai_layer_has_area(const AiRestoreLayers& layers, RestoreKind kind);
// The automatic tone of a photo as an enabled "core.basic" step of opacity 1, worked out from the
// working proxy and the depth map when the analysis gives one (from the photo alone otherwise).
lq::core::StepDto auto_tone_step(AiState* ai, const Document& document, bool gpu_allowed);

// The photo as it was before the AI restore layers were mixed in.
std::shared_ptr<const lq::core::Rgb16Image> unrestored_photo(const AiRestoreLayers& layers);

}  // namespace lq::app

#pragma once
// The AI maps of the open photo: which stages an edit needs, and making or reusing them on the
// document's proxy.
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "lq/app/ai/ai_state.h"
#include "lq/app/core/document.h"
#include "lq/core/steps.h"

namespace lq::core {
struct AiMaps;
}  // namespace lq::core

namespace lq::app {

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

}  // namespace lq::app

#pragma once
// Command bodies of the analysis group: automatic tone, dust spots, the water line, the legs
// guide, the AI analysis, the face status and automatic beauty, and the batch's face pass. Each works on the document's
// proxy and changes nothing in the document but the AI maps it keeps for reuse.
#include <chrono>
#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "lq/app/reply/outcome.h"
#include "lq/app/core/document.h"
#include "lq/app/core/state.h"
#include "lq/core/aimaps.h"
#include "lq/core/portrait/face_reading.h"
#include "lq/core/steps.h"

namespace lq::app {

// Debug texts of log lines: the face reading as "FaceReading { skin_luma: 0.5, ... }", and a
// span of time as "1.5s", "12.345678ms", "250µs" or "80ns": the largest unit that keeps a whole
// part of at least 1, with every significant digit of the fraction.
std::string describe_face_reading(const lq::core::FaceReading& f);
std::string describe_duration(std::chrono::nanoseconds d);

// The automatic tone of a photo as an enabled "core.basic" step of opacity 1, worked out from the
// working proxy and the depth map when the analysis gives one (from the photo alone otherwise).
lq::core::StepDto auto_tone_step(AiState* ai, const Document& document, bool gpu_allowed);
// `auto_basic`: {"scene": word, "values": {key: number, ...}}. AI maps are used when the
// analysis gives them; its failure is not an error here.
Outcome auto_basic_task(const Document& document, AiState* ai, bool gpu_allowed);
// `find_dust`: the packed spot numbers in the detector's order.
Outcome find_dust_task(const Document& document);
// `find_waterline`: null or [position, score].
Outcome find_waterline_task(const Document& document);
// `ai_analyse`: {"ms", "device", "cached"}, or the analysis' error text.
Outcome ai_analyse_task(const Document& document, AiState* ai, bool gpu_allowed, bool depth, bool people);
// `face_status`: "points", "skin" or "none", or the analysis' error text.
Outcome face_status_task(const Document& document, AiState* ai, bool gpu_allowed);
// `auto_beauty`: null without a face, else {"effects": [[id, {name: number}], ...], "notes": [...]}.
Outcome auto_beauty_task(const Document& document, AiState* ai, bool gpu_allowed, double strength);

// `legs_guide`: {"start", "end", "custom", "knots"} over the full-size photo, null without an
// active body-shape step or a person, or the analysis' error text. Logs nothing.
Outcome legs_guide_task(const Document& document, AiState* ai, bool gpu_allowed,
                        std::span<const lq::core::StepDto> steps);

// The batch's portrait test of a width x height proxy: "yes" when the person's box spans at
// least 5 % of the larger side, else "small" when the maps hold a face, "no" when they do not.
std::string_view batch_face_verdict(const lq::core::AiMaps& maps, std::size_t width, std::size_t height);
// The face pass of `batch_open`: analyses the batch photo for people, logs
// "[batch] {name}: face {verdict}" and answers whether it is a portrait, or the analysis' error.
std::expected<bool, std::string> batch_open_task(AiState* ai, const Document& document, bool gpu_allowed);

}  // namespace lq::app

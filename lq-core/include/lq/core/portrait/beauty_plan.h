#pragma once
// The automatic beauty pass: retouching steps planned from the face reading, each limited to its
// part of the face by an AI mask, with short notes on what was decided.
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lq/core/aimaps.h"
#include "lq/core/image.h"
#include "lq/core/json.h"
#include "lq/core/portrait/face_reading.h"
#include "lq/core/steps.h"

namespace lq::core {

struct BeautyStep {
  std::string effect_id;  // "filter.{name}"
  ParamMap parameters;
};

struct BeautyPlan {
  std::vector<BeautyStep> steps;
  std::vector<std::string> notes;
  FaceReading reading;
};

// A step of filter `name`: values rounded half away from zero; with a mask kind (the page's AI
// region number) "maskUseAi" 1 and "maskAiKind" are added.
BeautyStep make_beauty_step(std::string_view name, std::initializer_list<std::pair<std::string_view, double>> values,
                            std::optional<double> mask_kind = std::nullopt);
// The plan for the photo's face at `strength` (0..1, doubled and clamped); none without a reading.
std::optional<BeautyPlan> plan_auto_beauty(const AiMaps& maps, const RgbaImage& photo, double strength);
// The plan from a reading already taken.
BeautyPlan plan_from_reading(const FaceReading& reading, double strength);
// {"effects": [[id, parameters], ...], "notes": [...]}.
Json beauty_plan_json(const BeautyPlan& plan);

}  // namespace lq::core

#pragma once
// The body and face reshaping controls of an edit: all active "filter.body-shape" and
// "filter.face-shape" steps read together into one record each.
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "lq/core/steps.h"
#include "lq/core/portrait/warp.h"

namespace lq::core {

inline constexpr std::size_t push_slot_count = 24;

struct BodyShape {
  std::optional<std::pair<double, double>> leg_segment;  // (top, bottom), fractions of the height
  std::vector<PushStroke> strokes;
  double legs = 0.0;     // 0..1
  double slim = 0.0;     // -1..1
  double waist = 0.0;    // -1..1
  double thighs = 0.0;   // -1..1
  double arms = 0.0;     // -1..1
  double protect = 0.5;  // 0..1
};

struct FaceShape {
  double slim_face = 0.0;  // -1..1
  double vline = 0.0;      // 0..1
  double eyes = 0.0;       // 0..1
  double nose = 0.0;       // -1..1
  double mouth = 0.0;
  double chin = 0.0;
  double forehead = 0.0;
};

// The body reading of the edit; none without an active body-shape step or when nothing would move.
std::optional<BodyShape> body_shape_params(std::span<const StepDto> steps);
// The face reading; none when every control sums to 0.
std::optional<FaceShape> face_shape_params(std::span<const StepDto> steps);
// The push strokes of one step in slot order, their ends pulled towards their starts by `weight`.
std::vector<PushStroke> push_strokes(const StepDto& step, double weight);
// The leg segment the user placed (top, bottom), or none.
std::optional<std::pair<double, double>> custom_legs_guide(std::span<const StepDto> steps);
// Whether the shape steps need the AI maps (everything but push strokes is placed by them).
bool shape_steps_need_ai(std::span<const StepDto> steps);

}  // namespace lq::core

// Reading the body and face reshaping controls from an edit's steps.
#include "lq/core/portrait/shape_params.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "lq/core/filters.h"
#include "lq/core/numeric.h"

namespace lq::core {

namespace {

// Turns an edit's steps into the values that drive body and face reshaping. Steps are first
// filtered by effect id and activity. Sliders are read over all matching steps, push strokes are
// collected step by step, and the leg segment comes from the first step with a valid pair. Both
// shape readers return nothing when no control moves anything, and shape_steps_need_ai builds on
// that.
constexpr std::string_view body_id = "filter.body-shape";
constexpr std::string_view face_id = "filter.face-shape";

// The pointers refer into the caller's span, which must outlive the result; step order is kept.
std::vector<const StepDto*> active_steps(std::span<const StepDto> steps, std::string_view id) {
  std::vector<const StepDto*> out;
  for (const StepDto& s : steps)
    if (is_active(s) && s.effect_id == id) out.push_back(&s);
  return out;
}

double weight_of(const StepDto& step) { return clamp01(step.opacity); }

// The raw value when present and finite.
std::optional<double> finite_param(const ParamMap& map, std::string_view key) {
  const auto it = map.find(key);
  if (it == map.end() || !std::isfinite(it->second)) return std::nullopt;
  return it->second;
}

}  // namespace

std::vector<PushStroke> push_strokes(const StepDto& step, double weight) {
  std::vector<PushStroke> out;
  for (std::size_t i = 0; i < push_slot_count; ++i) {
    const auto on = finite_param(step.parameters, fmt::format("push{}On", i));
    // A slot whose switch is missing, non-finite or below 0.5 is skipped.
    if (!on || *on < 0.5) continue;
    const double x0 = indexed_param(step, i, "X0");
    const double y0 = indexed_param(step, i, "Y0");
    const double x1 = indexed_param(step, i, "X1");
    const double y1 = indexed_param(step, i, "Y1");
    const auto r_raw = finite_param(step.parameters, fmt::format("push{}R", i));
    // The radius is stored in percent: 12 gives 0.12, 0.2 is raised to 0.005, and a missing value
    // gives 0.08.
    const double r = r_raw ? std::max(*r_raw / 100.0, 0.005) : 0.08;
    // The weight shortens the stroke from its end and leaves the start alone: from 0.2 to 0.6 at
    // weight 0.5 it ends at 0.4.
    out.push_back({x0, y0, x0 + (x1 - x0) * weight, y0 + (y1 - y0) * weight, r});
  }
  return out;
}

std::optional<std::pair<double, double>> custom_legs_guide(std::span<const StepDto> steps) {
  for (const StepDto* s : active_steps(steps, body_id)) {
    if (s->parameters.empty()) continue;
    const double top = finite_param(s->parameters, "legsTop").value_or(0.0) / 100.0;
    const double bottom = finite_param(s->parameters, "legsBottom").value_or(0.0) / 100.0;
    // 45 and 90 give 0.45 to 0.9; 50 and 52 fail because the gap must exceed 0.03. A missing top
    // counts as 0 and fails too, and the search goes on to the next step.
    if (top > 0.0 && bottom > top + 0.03 && bottom <= 1.0) return std::pair{top, bottom};
  }
  return std::nullopt;
}

std::optional<BodyShape> body_shape_params(std::span<const StepDto> steps) {
  const auto body = active_steps(steps, body_id);
  if (body.empty()) return std::nullopt;
  BodyShape out;
  for (const StepDto* s : body) {
    auto strokes = push_strokes(*s, weight_of(*s));
    out.strokes.insert(out.strokes.end(), strokes.begin(), strokes.end());
  }
  out.leg_segment = custom_legs_guide(steps);
  out.legs = clamped_param(body, "legs", 0.0);
  out.slim = clamped_param(body, "slim", -1.0);
  out.waist = clamped_param(body, "waist", -1.0);
  out.thighs = clamped_param(body, "thighs", -1.0);
  out.arms = clamped_param(body, "arms", -1.0);
  // Taken from the first active step alone, without its opacity; the default is 0.5.
  out.protect = std::clamp(finite_param(body.front()->parameters, "protect").value_or(50.0) / 100.0, 0.0, 1.0);
  // Protection and the leg segment move nothing by themselves, so they do not count here.
  const bool moves = out.legs > 0.0 || out.slim != 0.0 || out.waist != 0.0 || out.thighs != 0.0 || out.arms != 0.0 ||
                     !out.strokes.empty();
  if (!moves) return std::nullopt;
  return out;
}

std::optional<FaceShape> face_shape_params(std::span<const StepDto> steps) {
  const auto face = active_steps(steps, face_id);
  if (face.empty()) return std::nullopt;
  FaceShape out;
  out.slim_face = clamped_param(face, "slimFace", -1.0);
  out.vline = clamped_param(face, "vline", 0.0);
  out.eyes = clamped_param(face, "eyes", 0.0);
  out.nose = clamped_param(face, "nose", -1.0);
  out.mouth = clamped_param(face, "mouth", -1.0);
  out.chin = clamped_param(face, "chin", -1.0);
  out.forehead = clamped_param(face, "forehead", -1.0);
  const bool moves = out.slim_face != 0.0 || out.vline != 0.0 || out.eyes != 0.0 || out.nose != 0.0 ||
                     out.mouth != 0.0 || out.chin != 0.0 || out.forehead != 0.0;
  if (!moves) return std::nullopt;
  return out;
}

bool shape_steps_need_ai(std::span<const StepDto> steps) {
  if (const auto body = body_shape_params(steps)) {
    // The sliders are tested again because a body shape may hold push strokes alone, which do not
    // ask for AI maps.
    if (body->legs > 0.0 || body->slim != 0.0 || body->waist != 0.0 || body->thighs != 0.0 || body->arms != 0.0)
      return true;
  }
  return face_shape_params(steps).has_value();
}

}  // namespace lq::core

// The automatic beauty plan: thresholds on the face reading decide the steps and their strength.
#include "lq/core/portrait/beauty_plan.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

#include "lq/core/numeric.h"

namespace lq::core {
namespace {

// Page AI region numbers of the masks.
constexpr double kSkin = 3, kFace = 4, kLips = 11, kUnderEyes = 13, kCheeks = 17, kEyeWhites = 19, kSmileLines = 21;

// clamp01 of a ratio, or `fallback` when the ratio is not finite.
double unit(double ratio, double fallback) { return std::isfinite(ratio) ? clamp01(ratio) : fallback; }

}  // namespace

// The mask kind is a region number; without one no mask parameters are written.
BeautyStep make_beauty_step(std::string_view name, std::initializer_list<std::pair<std::string_view, double>> values,
                            std::optional<double> mask_kind) {
  BeautyStep step{fmt::format("filter.{}", name), {}};
  // Values become whole numbers, halves going away from zero: 12.5 is stored as 13.
  for (const auto& [key, value] : values) insert_param(step.parameters, key, std::round(value));
  if (mask_kind) {
    insert_param(step.parameters, "maskUseAi", 1.0);
    insert_param(step.parameters, "maskAiKind", *mask_kind);
  }
  return step;
}

// Depends on nothing but its arguments. Strength 0.5 gives a scale of 1, so the figures below read
// as the amounts at that setting. At strength 0 the unconditional steps are still listed, with
// their scaled values at 0.
BeautyPlan plan_from_reading(const FaceReading& r, double strength) {
  BeautyPlan plan;
  plan.reading = r;
  // Strength doubled and limited to 0..2; a strength that is not a number scales everything to 0.
  const double sc = std::isnan(strength) ? 0.0 : std::clamp(2.0 * strength, 0.0, 2.0);
  auto& steps = plan.steps;
  auto& notes = plan.notes;

  // Face shape, always.
  const double o = unit((r.face_ratio - 1.0) / 0.4, 0.0);
  // A face ratio of 1.0 or less gives 10, and 1.4 or more gives 35, before scaling.
  const double slim = (25.0 * o + 10.0) * sc;
  // Narrower eyes get more: an opening of 0.32 is halfway, 6 + 18 * 0.5 = 15. Hidden eyes get 0.
  const double eyes = r.eyes_hidden ? 0.0 : (6.0 + 18.0 * unit((0.42 - r.eye_open) / 0.2, 0.0)) * sc;
  steps.push_back(
      make_beauty_step("face-shape", {{"slimFace", slim}, {"vline", 0.8 * slim}, {"eyes", eyes}, {"nose", 8.0 * sc}}));
  if (o > 0.5) notes.emplace_back("round face: a little more slimming");

  // Blemishes.
  if (r.spots > 0.002) {
    // The scale is capped at 1 here, so the amount stops growing at strength 0.5 and peaks at 95,
    // reached at a spot reading of 0.03.
    const double amount = std::min(sc, 1.0) * (55.0 + 40.0 * unit((r.spots - 0.002) / 0.028, 0.0));
    steps.push_back(
        make_beauty_step("blemish-removal", {{"amount", amount}, {"size", 40}, {"sensitivity", 50}}, kFace));
    notes.push_back(fmt::format("spots: {}", r.spots > 0.015 ? "many" : "a few"));
  }

  // Skin smoothing and skin tone, always.
  const double m = unit((r.roughness - 0.006) / 0.014, 0.0);
  // Rougher skin is smoothed more and keeps less texture: at 0.02, smoothing is 60 times the scale
  // and texture 65. Texture ignores the strength.
  steps.push_back(
      make_beauty_step("skin-smoothing", {{"smoothing", (35.0 * m + 25.0) * sc}, {"texture", 80.0 - 15.0 * m}}, kSkin));
  const double l = unit((0.7 - r.skin_luma) / 0.3, 0.0);
  // Undertone is also independent of strength; it falls from 15 at a redness of 0.12 to -10 at
  // 0.22.
  steps.push_back(make_beauty_step("skin-tone",
                                   {{"brighten", (30.0 * l + 12.0) * sc},
                                    {"fair", (10.0 * l + 10.0) * sc},
                                    {"undertone", 15.0 - 25.0 * unit((r.redness - 0.12) / 0.1, 0.0)},
                                    {"glow", 8.0 * sc}},
                                   kSkin));

  // Dark circles.
  if (!r.eyes_hidden && r.dark_circles > 0.02) {
    // The cap matters at high strength: the darkest reading at scale 2 would reach 200.
    const double amount = std::min(100.0, (50.0 + 50.0 * unit((r.dark_circles - 0.02) / 0.1, 0.0)) * sc);
    steps.push_back(make_beauty_step("dark-circles", {{"amount", amount}, {"color", 80}}, kUnderEyes));
    notes.emplace_back("dark circles lifted");
  }

  // Smile lines, whether or not the eyes are hidden.
  if (r.smile_lines > 0.02) {
    const double h = unit((r.smile_lines - 0.02) / 0.08, 0.0);
    // Reuses the dark-circles effect on another region, so a plan can hold that effect twice with
    // different masks.
    steps.push_back(make_beauty_step("dark-circles",
                                     {{"amount", std::min(100.0, (40.0 * h + 40.0) * sc)}, {"color", 50}},
                                     kSmileLines));
    steps.push_back(
        make_beauty_step("skin-smoothing", {{"smoothing", (20.0 * h + 30.0) * sc}, {"texture", 70}}, kSmileLines));
    notes.emplace_back("smile lines softened");
  }

  // Eyes: skipped when hidden, else whitened when the whites are tinted.
  if (r.eyes_hidden) {
    notes.emplace_back("eyes covered: eye retouch skipped");
  } else if (r.white_saturation > 0.12) {
    // Runs from 30 just above the threshold to 70 at a saturation of 0.3, before scaling.
    const double whiten = (30.0 + 40.0 * unit((r.white_saturation - 0.12) / 0.18, 0.0)) * sc;
    steps.push_back(make_beauty_step("eye-whitening", {{"whiten", whiten}, {"brighten", 15.0 * sc}}, kEyeWhites));
  }

  // Blush and lip colour, always.
  const double blush = (10.0 + 12.0 * (1.0 - unit((r.redness - 0.1) / 0.1, 0.0))) * sc;
  steps.push_back(
      make_beauty_step("makeup", {{"color", 350}, {"amount", blush}, {"saturation", 50}, {"depth", 0}}, kCheeks));
  // Pale lips get more: the full 33 at a saturation of 0.25 or less, 8 from 0.5 up.
  const double lip = (8.0 + 25.0 * unit((0.5 - r.lip_saturation) * 4.0, 0.0)) * sc;
  steps.push_back(make_beauty_step("lip-color", {{"hue", 6}, {"saturation", lip}, {"brightness", 0}}, kLips));
  return plan;
}

// An empty result means there was no face reading, which is different from a plan at strength 0.
std::optional<BeautyPlan> plan_auto_beauty(const AiMaps& maps, const RgbaImage& photo, double strength) {
  const std::optional<FaceReading> reading = read_face(maps, photo);
  if (!reading) return std::nullopt;
  return plan_from_reading(*reading, strength);
}

// Writes each effect as a pair of id and parameter object, in plan order. The face reading is left
// out.
Json beauty_plan_json(const BeautyPlan& plan) {
  Json effects = Json::array();
  for (const BeautyStep& step : plan.steps) {
    Json parameters = Json::object();
    for (const auto& [key, value] : step.parameters) parameters[key] = value;
    effects.push_back(Json::array({step.effect_id, std::move(parameters)}));
  }
  Json out = Json::object();
  out["effects"] = std::move(effects);
  out["notes"] = plan.notes;
  return out;
}

}  // namespace lq::core

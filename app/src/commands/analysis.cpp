/*
 * Runs analyses on an open document and turns the results into JSON replies, log lines or values
 * for the batch commands. The photo-only searches read the document's working proxy, while the
 * AI-based tasks first go through analyse_photo, whose last two flags ask for the depth maps and
 * the people maps. A failed analysis is returned to the caller as its error text, except for the
 * automatic tone, which carries on without maps. A task that finds nothing still succeeds and
 * replies with null, an empty array or a "none" status.
 */
#include "lq/app/commands/analysis.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <utility>

#include "lq/app/ai/photo_analysis.h"
#include "lq/app/reply/json_writer.h"
#include "lq/app/core/startup.h"
#include "lq/core/adjust/auto_tone.h"
#include "lq/core/aimaps.h"
#include "lq/core/json.h"
#include "lq/core/portrait/beauty_plan.h"
#include "lq/core/portrait/legs_guide.h"
#include "lq/core/restore/dust.h"
#include "lq/core/restore/water.h"

namespace lq::app {
namespace {

using Clock = std::chrono::steady_clock;

// [("exposure", 0.35), ("contrast", 12.0)]
std::string describe_pairs(const std::vector<std::pair<std::string_view, double>>& values) {
  // The separator goes in front of each pair but the first, so an empty list gives "[]".
  std::string text = "[";
  for (std::size_t i = 0; i < values.size(); ++i)
    text += fmt::format("{}({}, {})", i ? ", " : "", json_string(values[i].first), shortest_double(values[i].second));
  return text + "]";
}

// The automatic tone of the photo's working proxy with its depth map; without AI files, or when
// the analysis fails, it is worked out from the photo alone.
lq::core::AutoToneResult auto_tone_of(AiState* ai, const Document& document, bool gpu_allowed) {
  std::shared_ptr<const lq::core::AiMaps> maps;
  // Only the depth maps are asked for. An error is dropped here: maps then stays null, and
  // auto_tone is given a null pointer and has just the proxy to work from.
  if (auto analysis = analyse_photo(ai, document, gpu_allowed, true, false)) maps = std::move(analysis->maps);
  return lq::core::auto_tone(*document.proxy, maps.get());
}

}  // namespace

// Log text only. The doubled braces are fmt's escape for literal ones.
std::string describe_face_reading(const lq::core::FaceReading& f) {
  auto d = [](double v) { return shortest_double(v); };
  return fmt::format(
      "FaceReading {{ skin_luma: {}, roughness: {}, spots: {}, redness: {}, dark_circles: {}, smile_lines: {}, "
      "face_ratio: {}, eye_open: {}, lip_saturation: {}, white_saturation: {}, around_eyes_luma: {}, "
      "around_eyes_hue: {}, iris_contrast: {}, eyes_hidden: {} }}",
      d(f.skin_luma), d(f.roughness), d(f.spots), d(f.redness), d(f.dark_circles), d(f.smile_lines), d(f.face_ratio),
      d(f.eye_open), d(f.lip_saturation), d(f.white_saturation), d(f.around_eyes_luma), d(f.around_eyes_hue),
      d(f.iris_contrast), f.eyes_hidden);
}

// Picks the largest unit whose whole part is not zero and writes the remainder as decimals without
// trailing zeros. A negative duration counts as zero and gives "0ns". 1,500,000 ns has whole 1,
// fraction 500,000 and divisor 100,000, which gives "1.5ms".
std::string describe_duration(std::chrono::nanoseconds d) {
  const std::uint64_t total = d.count() > 0 ? static_cast<std::uint64_t>(d.count()) : 0;
  const std::uint64_t secs = total / 1'000'000'000, nanos = total % 1'000'000'000;
  // The divisor is the place value of the first decimal in the chosen unit. Plain nanoseconds keep
  // fraction 0, so they get no decimal point.
  std::uint64_t whole = nanos, fraction = 0, divisor = 1;
  std::string_view unit = "ns";
  if (secs > 0) whole = secs, fraction = nanos, divisor = 100'000'000, unit = "s";
  else if (nanos >= 1'000'000) whole = nanos / 1'000'000, fraction = nanos % 1'000'000, divisor = 100'000, unit = "ms";
  else if (nanos >= 1'000) whole = nanos / 1'000, fraction = nanos % 1'000, divisor = 100, unit = "µs";
  std::string text = std::to_string(whole);
  if (fraction > 0) text.push_back('.');
  // Writes one digit per pass and stops once the remainder is zero. For 1,050,000 ns the fraction
  // 50,000 gives 0 with divisor 100,000, then 5 with divisor 10,000, hence "1.05ms". The remainder
  // must be taken before the divisor shrinks. At divisor 1 the remainder is always 0, so the loop
  // ends before it could divide by zero.
  for (; fraction > 0; fraction %= divisor, divisor /= 10) text.push_back(static_cast<char>('0' + fraction / divisor));
  text.append(unit);
  return text;
}

// Packs the values that auto_basic_task would report into a "core.basic" step, so that a render
// can apply them like any other step. batch_save_task puts it in front of the edit.
lq::core::StepDto auto_tone_step(AiState* ai, const Document& document, bool gpu_allowed) {
  lq::core::StepDto step;
  step.effect_id = "core.basic";
  // The loop binds to a member of the temporary result, which keeps the whole result alive until
  // the loop ends.
  for (const auto& [key, value] : auto_tone_of(ai, document, gpu_allowed).values)
    lq::core::insert_param(step.parameters, key, value);
  return step;
}

// Replies with the scene name and an object of tone values, in the order auto_tone gave them.
// There is no error path for a failed analysis, because auto_tone_of falls back to the photo
// alone.
Outcome auto_basic_task(const Document& document, AiState* ai, bool gpu_allowed) {
  const lq::core::AutoToneResult result = auto_tone_of(ai, document, gpu_allowed);
  const std::string_view scene = lq::core::scene_name(result.scene);
  log_line(fmt::format("[auto] {} {}", scene, describe_pairs(result.values)));

  JsonWriter w;
  w.begin_object().key("scene").string(scene).key("values").begin_object();
  for (const auto& [key, value] : result.values) w.key(key).float_number(value);
  w.end_object().end_object();
  return JsonText{w.take()};
}

// Each spot travels as a single number made by pack_spot, so the reply is a flat array, and no
// spots give an empty one. The logged time covers the search and not the writing of the reply.
Outcome find_dust_task(const Document& document) {
  const auto start = Clock::now();
  const std::vector<lq::core::DustSpot> spots = lq::core::find_dust_spots(*document.proxy);
  const auto elapsed = Clock::now() - start;
  log_line(fmt::format("[dust] {} spots in {}", spots.size(), describe_duration(elapsed)));

  JsonWriter w;
  w.begin_array();
  for (const lq::core::DustSpot& spot : spots) w.float_number(lq::core::pack_spot(spot));
  w.end_array();
  return JsonText{w.take()};
}

// Replies with the array [position, score], or with null when no waterline is found, which is not
// an error.
Outcome find_waterline_task(const Document& document) {
  const auto start = Clock::now();
  const std::optional<lq::core::Waterline> line = lq::core::detect_waterline(*document.proxy);
  const auto elapsed = Clock::now() - start;
  const std::string found = line ? fmt::format("Some(({}, {}))", shortest_double(line->position),
                                               shortest_double(line->score))
                                 : "None";
  log_line(fmt::format("[water] waterline {} in {}", found, describe_duration(elapsed)));

  JsonWriter w;
  if (line) w.begin_array().float_number(line->position).float_number(line->score).end_array();
  else w.null();
  return JsonText{w.take()};
}

// Runs the analysis for its effect on the AI state and tells the caller only how it went: the time
// in ms, the device and whether the result was cached.
Outcome ai_analyse_task(const Document& document, AiState* ai, bool gpu_allowed, bool depth, bool people) {
  auto analysis = analyse_photo(ai, document, gpu_allowed, depth, people);
  if (!analysis) return std::unexpected(std::move(analysis.error()));
  // The reply needs none of the maps, so this task gives up its hold on them before writing it.
  analysis->maps.reset();
  JsonWriter w;
  w.begin_object()
      .key("ms")
      .unsigned_number(analysis->ms)
      .key("device")
      .string(analysis->device)
      .key("cached")
      .boolean(analysis->cached)
      .end_object();
  return JsonText{w.take()};
}

// Replies "points" when there are face points, "skin" when there are none but a person box can be
// found, and "none" otherwise. The points are tested first, so they win when both are present.
Outcome face_status_task(const Document& document, AiState* ai, bool gpu_allowed) {
  auto analysis = analyse_photo(ai, document, gpu_allowed, false, true);
  if (!analysis) return std::unexpected(std::move(analysis.error()));
  const lq::core::AiMaps& maps = *analysis->maps;
  std::string_view status = "none";
  if (maps.face_points && !maps.face_points->empty()) status = "points";
  else if (lq::core::find_person_box(maps)) status = "skin";
  return JsonText{json_string(status)};
}

// Plans the beauty effects from the people maps and the proxy at the given strength. No plan gives
// a null reply, while a failed analysis gives an error, so the caller can tell the two apart.
Outcome auto_beauty_task(const Document& document, AiState* ai, bool gpu_allowed, double strength) {
  auto analysis = analyse_photo(ai, document, gpu_allowed, false, true);
  if (!analysis) return std::unexpected(std::move(analysis.error()));
  const std::optional<lq::core::BeautyPlan> plan = lq::core::plan_auto_beauty(*analysis->maps, *document.proxy,
                                                                              strength);
  if (!plan) return json_null();

  std::string notes;
  for (std::size_t i = 0; i < plan->notes.size(); ++i) notes += (i ? ", " : "") + plan->notes[i];
  log_line(fmt::format("[beauty] {} → {}", describe_face_reading(plan->reading), notes));

  // Members in key order ("effects", "notes"); parameter values keep their zero fraction.
  return JsonText{lq::core::beauty_plan_json(*plan).dump(-1, ' ', false, Json::error_handler_t::replace)};
}

// The steps of the current edit go into the guide as well as the maps. The sizes passed are those
// of the full source, not of the proxy. No guide gives a null reply.
Outcome legs_guide_task(const Document& document, AiState* ai, bool gpu_allowed,
                        std::span<const lq::core::StepDto> steps) {
  auto analysis = analyse_photo(ai, document, gpu_allowed, false, true);
  if (!analysis) return std::unexpected(std::move(analysis.error()));
  const std::optional<lq::core::LegsGuide> guide =
      lq::core::compute_legs_guide(steps, analysis->maps.get(), document.source->width, document.source->height);
  if (!guide) return json_null();
  return JsonText{lq::core::legs_guide_json(*guide)};
}

// Answers "yes" when the longer side of the person box is at least 5% of the picture's longer
// side. A smaller box, or none, leaves it to the face points: "small" with points, "no" without.
// In a 1000 by 800 picture the limit is 50 pixels, so a box of 0.04 by 0.07 measures 40 by 56 and
// gives "yes".
std::string_view batch_face_verdict(const lq::core::AiMaps& maps, std::size_t width, std::size_t height) {
  if (const std::optional<lq::core::FractionBox> box = lq::core::find_person_box(maps)) {
    const double W = static_cast<double>(width), H = static_cast<double>(height);
    const double across = (box->x1 - box->x0) * W, down = (box->y1 - box->y0) * H;
    // A side that is not a number counts as the other one.
    const double side = std::isnan(across) ? down : std::isnan(down) ? across : std::max(across, down);
    // If both sides are not a number, this comparison is false and the face points decide.
    if (side >= 0.05 * std::max(W, H)) return "yes";
  }
  return maps.face_points && !maps.face_points->empty() ? "small" : "no";
}

// Only "yes" becomes true; "small" and "no" both give false and can be told apart only in the log.
// The proxy's size will do here, since the limit is a share of the longer side.
std::expected<bool, std::string> batch_open_task(AiState* ai, const Document& document, bool gpu_allowed) {
  auto analysis = analyse_photo(ai, document, gpu_allowed, false, true);
  if (!analysis) return std::unexpected(std::move(analysis.error()));
  const std::string_view verdict = batch_face_verdict(*analysis->maps, document.proxy->width, document.proxy->height);
  log_line(fmt::format("[batch] {}: face {}", document.name, verdict));
  return verdict == "yes";
}

}  // namespace lq::app

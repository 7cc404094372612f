/*
 * Writes status records as JSON through a JsonWriter and describes timings, face readings and
 * durations as plain text. Some writers produce a whole object, while others add just one key and
 * its value, so the caller must have an object open.
 */
#include "lq/app/reply/records.h"

#include <fmt/format.h>

#include "lq/core/numeric.h"

namespace lq::app {

void write_ai_run_info(JsonWriter& w, const AiRunInfo& info) {
  w.begin_object().key("seconds").float_number(info.seconds).key("device").string(info.device);
  w.key("tiles").unsigned_number(info.tiles).key("megapixels").float_number(info.megapixels).end_object();
}

void write_ai_tool_status(JsonWriter& w, const AiToolStatus& s) {
  w.begin_object().key("available").boolean(s.available).key("applied").boolean(s.applied);
  w.key("strength").float_number(s.strength).key("sharpness").float_number(s.sharpness);
  // The key is written first; exactly one value, the run's object or null, must follow it.
  w.key("model").optional_string(s.model).key("info");
  if (s.info) write_ai_run_info(w, *s.info);
  else w.null();
  w.key("area").boolean(s.area).end_object();
}

std::string ai_tool_status_json(const AiToolStatus& status) {
  JsonWriter w;
  write_ai_tool_status(w, status);
  return w.take();
}

// Adds a member to the caller's open object; a missing preset is written as null, so the key is
// present either way.
void write_start_preset(JsonWriter& w, const std::optional<Json>& preset) {
  w.key("startPreset");
  // nlohmann keeps object members sorted by key and writes non-finite numbers as null.
  if (preset) w.raw(preset->dump(-1, ' ', false, Json::error_handler_t::replace));
  else w.null();
}

void write_elapsed_ms(JsonWriter& w, std::uint64_t elapsed_ms) { w.key("elapsedMs").unsigned_number(elapsed_ms); }

// Cuts off rather than rounds: 1999 microseconds give 1.
std::uint64_t whole_ms(std::chrono::steady_clock::duration d) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

std::string describe_timing(const Timing& t) {
  // Doubled braces are how fmt prints a single one.
  return fmt::format("Timing {{ open_ms: {}, render_ms: {}, write_ms: {} }}", t.open_ms, t.render_ms, t.write_ms);
}

std::string describe_face_reading(const FaceReading& f) {
  auto d = [](double v) { return shortest_double(v); };
  return fmt::format(
      "FaceReading {{ skin_luma: {}, roughness: {}, spots: {}, redness: {}, dark_circles: {}, smile_lines: {}, "
      "face_ratio: {}, eye_open: {}, lip_saturation: {}, white_saturation: {}, around_eyes_luma: {}, "
      "around_eyes_hue: {}, iris_contrast: {}, eyes_hidden: {} }}",
      d(f.skin_luma), d(f.roughness), d(f.spots), d(f.redness), d(f.dark_circles), d(f.smile_lines), d(f.face_ratio),
      d(f.eye_open), d(f.lip_saturation), d(f.white_saturation), d(f.around_eyes_luma), d(f.around_eyes_hue),
      d(f.iris_contrast), f.eyes_hidden);
}

// Picks the largest unit that gives a whole part of at least 1 and prints the fraction without
// trailing zeros: 1,500,000 ns reads "1.5ms". Zero and negative durations read "0ns".
std::string describe_duration(std::chrono::nanoseconds d) {
  const std::uint64_t total = d.count() > 0 ? static_cast<std::uint64_t>(d.count()) : 0;
  const std::uint64_t secs = total / 1'000'000'000, nanos = total % 1'000'000'000;
  std::uint64_t whole = nanos, fraction = 0, divisor = 1;
  std::string_view unit = "ns";
  // The divisor starts at the place of the first decimal digit in the chosen unit.
  if (secs > 0) whole = secs, fraction = nanos, divisor = 100'000'000, unit = "s";
  else if (nanos >= 1'000'000) whole = nanos / 1'000'000, fraction = nanos % 1'000'000, divisor = 100'000, unit = "ms";
  else if (nanos >= 1'000) whole = nanos / 1'000, fraction = nanos % 1'000, divisor = 100, unit = "µs";
  std::string text = std::to_string(whole);
  if (fraction > 0) text.push_back('.');
  // Stops once nothing is left, but keeps zeros in between. For 1,050,000 ns the fraction is
  // 50,000 and the divisor 100,000: the digits are 0, then 5, giving "1.05ms".
  for (; fraction > 0; fraction %= divisor, divisor /= 10) text.push_back(static_cast<char>('0' + fraction / divisor));
  text.append(unit);
  return text;
}

}  // namespace lq::app

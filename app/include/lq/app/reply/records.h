#pragma once
// The JSON records sent to the page beside the command replies (the AI tools' state, the start
// preset, the elapsed time) and the debug texts of log lines.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "lq/app/reply/json_writer.h"
#include "lq/core/json.h"

namespace lq::app {

struct AiRunInfo {
  double seconds = 0.0;
  std::string device;
  std::uint64_t tiles = 0;
  double megapixels = 0.0;
};

struct AiToolStatus {
  bool available = false;
  bool applied = false;
  double strength = 0.0;
  double sharpness = 0.0;
  std::optional<std::string> model;
  std::optional<AiRunInfo> info;
  bool area = false;
};

// Whole milliseconds of a duration, as the timings of a job's answer count them.
std::uint64_t whole_ms(std::chrono::steady_clock::duration d);

struct Timing {
  std::uint64_t open_ms = 0;
  std::uint64_t render_ms = 0;
  std::uint64_t write_ms = 0;
};

struct FaceReading {
  double skin_luma = 0, roughness = 0, spots = 0, redness = 0, dark_circles = 0, smile_lines = 0, face_ratio = 0,
         eye_open = 0, lip_saturation = 0, white_saturation = 0, around_eyes_luma = 0, around_eyes_hue = 0,
         iris_contrast = 0;
  bool eyes_hidden = false;
};

void write_ai_run_info(JsonWriter& w, const AiRunInfo& info);
void write_ai_tool_status(JsonWriter& w, const AiToolStatus& status);
std::string ai_tool_status_json(const AiToolStatus& status);
// `startPreset`: the stored edit written in full (object members in ascending key order), or null.
void write_start_preset(JsonWriter& w, const std::optional<Json>& preset);
void write_elapsed_ms(JsonWriter& w, std::uint64_t elapsed_ms);

// Debug texts for log lines: "Timing { open_ms: 1, render_ms: 2, write_ms: 3 }".
std::string describe_timing(const Timing& t);
std::string describe_face_reading(const FaceReading& f);
// A span of time as "1.5s", "12.345678ms", "250µs" or "80ns": the largest unit that keeps a whole
// part of at least 1, with every significant digit of the fraction.
std::string describe_duration(std::chrono::nanoseconds d);

}  // namespace lq::app

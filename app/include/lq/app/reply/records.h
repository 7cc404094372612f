#pragma once
// The JSON records sent to the page and the progress messages: compact, members in a fixed
// order, absent optional values as null, non-finite floats as null, floats in the shortest
// form that reads back to the same value.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lq/app/dispatch/dispatch.h"
#include "lq/core/guarded.h"
#include "lq/core/image.h"
#include "lq/core/json.h"
#include "lq/core/tiles.h"

namespace lq::app {

// Appends compact JSON to a text. Members are written in call order.
class JsonWriter {
 public:
  JsonWriter& begin_object();
  JsonWriter& end_object();
  JsonWriter& begin_array();
  JsonWriter& end_array();
  JsonWriter& key(std::string_view name);
  JsonWriter& string(std::string_view text);
  JsonWriter& unsigned_number(std::uint64_t v);
  JsonWriter& float_number(double v);  // null when not finite
  JsonWriter& boolean(bool v);
  JsonWriter& null();
  JsonWriter& raw(std::string_view json);  // an already written value
  JsonWriter& optional_string(const std::optional<std::string>& text);
  std::string take() { return std::move(out_); }
  const std::string& text() const { return out_; }

 private:
  void separate();
  std::string out_;
  bool need_comma_ = false;
};

// A JSON text as a string literal (the usual escapes; invalid UTF-8 replaced).
std::string json_string(std::string_view text);

struct StageProgress {
  std::string stage;  // "prepare", "render" or "encode"
  std::uint64_t step = 0;
  std::uint64_t steps = 0;
  std::string effect;
};

struct AiProgress {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  bool slow = false;
  bool cpu = false;
};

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

std::string stage_progress_json(const StageProgress& p);
std::string ai_progress_json(const AiProgress& p);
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

// Send one message on the channel; answers the channel's result.
bool send_stage_progress(ProgressSender& channel, const StageProgress& p);
bool send_ai_progress(ProgressSender& channel, const AiProgress& p);

// The stage progress callback of full-size renders: stage, step, steps, effect.
using StageCallback =
    std::function<void(std::string_view stage, std::uint64_t step, std::uint64_t steps, std::string_view effect)>;
// The AI tile callback: parts finished in this run, parts of this run, slow, on the processor.
using AiTileCallback = std::function<void(std::uint64_t done, std::uint64_t total, bool slow, bool cpu)>;

// Sends each call as a `StageProgress` on the export's channel; failed sends are ignored.
StageCallback report_export_progress(std::shared_ptr<ProgressSender> channel);

// The send-back's callback: sends every call, and writes the job's progress file through
// `write_progress` (stage, unrounded fraction) at each change of stage and then only in steps of
// at least 2 percent.
StageCallback report_stage_progress(std::shared_ptr<ProgressSender> channel,
                                    std::function<void(std::string_view stage, double fraction)> write_progress);
// The job fraction of one stage call: "prepare" 0.02, "render" step*0.85/steps+0.05, else 0.92.
double stage_fraction(std::string_view stage, std::uint64_t step, std::uint64_t steps);

AiTileCallback report_ai_tiles(std::shared_ptr<ProgressSender> channel, std::uint64_t multiplier);
AiTileCallback report_ai_tiles_offset(std::shared_ptr<ProgressSender> channel, std::uint64_t offset);

// Whether the AI cancel flag is set; the AI restoration runs test it between parts.
std::function<bool()> cancel_requested(std::shared_ptr<std::atomic<bool>> ai_cancel);

// The region render's tile callback: copies a finished tile (its rectangle in picture
// coordinates, four floats per pixel, rows of the tile's width) into the region's output image
// and frees the tile's pixels. A tile outside the region, or of the wrong size, is a programming
// error and panics rather than writing past the image.
void copy_tile_rows(lq::core::RgbaImage& out, const lq::core::PixelRect& region, const lq::core::PixelRect& tile,
                    lq::Floats pixels);
// The same for a tile as the tiled render delivers it (read through its rendered region).
void copy_tile_rows(lq::core::RgbaImage& out, const lq::core::PixelRect& region, const lq::core::RenderedTile& tile);

}  // namespace lq::app

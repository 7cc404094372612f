#include "lq/app/reply/records.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "lq/core/numeric.h"

namespace lq::app {

std::string json_string(std::string_view text) {
  return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

void JsonWriter::separate() {
  if (need_comma_) out_.push_back(',');
  need_comma_ = true;
}

JsonWriter& JsonWriter::begin_object() {
  separate();
  out_.push_back('{');
  need_comma_ = false;
  return *this;
}

JsonWriter& JsonWriter::end_object() {
  out_.push_back('}');
  need_comma_ = true;
  return *this;
}

JsonWriter& JsonWriter::begin_array() {
  separate();
  out_.push_back('[');
  need_comma_ = false;
  return *this;
}

JsonWriter& JsonWriter::end_array() {
  out_.push_back(']');
  need_comma_ = true;
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
  separate();
  out_ += json_string(name);
  out_.push_back(':');
  need_comma_ = false;
  return *this;
}

JsonWriter& JsonWriter::string(std::string_view text) {
  separate();
  out_ += json_string(text);
  return *this;
}

JsonWriter& JsonWriter::unsigned_number(std::uint64_t v) {
  separate();
  out_ += fmt::format("{}", v);
  return *this;
}

JsonWriter& JsonWriter::float_number(double v) {
  separate();
  out_ += std::isfinite(v) ? shortest_double(v) : std::string("null");
  return *this;
}

JsonWriter& JsonWriter::boolean(bool v) {
  separate();
  out_ += v ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::null() {
  separate();
  out_ += "null";
  return *this;
}

JsonWriter& JsonWriter::raw(std::string_view json) {
  separate();
  out_ += json;
  return *this;
}

JsonWriter& JsonWriter::optional_string(const std::optional<std::string>& text) {
  return text ? string(*text) : null();
}

std::string stage_progress_json(const StageProgress& p) {
  JsonWriter w;
  w.begin_object().key("stage").string(p.stage).key("step").unsigned_number(p.step);
  w.key("steps").unsigned_number(p.steps).key("effect").string(p.effect).end_object();
  return w.take();
}

std::string ai_progress_json(const AiProgress& p) {
  JsonWriter w;
  w.begin_object().key("done").unsigned_number(p.done).key("total").unsigned_number(p.total);
  w.key("slow").boolean(p.slow).key("cpu").boolean(p.cpu).end_object();
  return w.take();
}

void write_ai_run_info(JsonWriter& w, const AiRunInfo& info) {
  w.begin_object().key("seconds").float_number(info.seconds).key("device").string(info.device);
  w.key("tiles").unsigned_number(info.tiles).key("megapixels").float_number(info.megapixels).end_object();
}

void write_ai_tool_status(JsonWriter& w, const AiToolStatus& s) {
  w.begin_object().key("available").boolean(s.available).key("applied").boolean(s.applied);
  w.key("strength").float_number(s.strength).key("sharpness").float_number(s.sharpness);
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

void write_start_preset(JsonWriter& w, const std::optional<Json>& preset) {
  w.key("startPreset");
  // nlohmann keeps object members sorted by key and writes non-finite numbers as null.
  if (preset) w.raw(preset->dump(-1, ' ', false, Json::error_handler_t::replace));
  else w.null();
}

void write_elapsed_ms(JsonWriter& w, std::uint64_t elapsed_ms) { w.key("elapsedMs").unsigned_number(elapsed_ms); }

std::uint64_t whole_ms(std::chrono::steady_clock::duration d) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

std::string describe_timing(const Timing& t) {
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

std::string describe_duration(std::chrono::nanoseconds d) {
  const std::uint64_t total = d.count() > 0 ? static_cast<std::uint64_t>(d.count()) : 0;
  const std::uint64_t secs = total / 1'000'000'000, nanos = total % 1'000'000'000;
  std::uint64_t whole = nanos, fraction = 0, divisor = 1;
  std::string_view unit = "ns";
  if (secs > 0) whole = secs, fraction = nanos, divisor = 100'000'000, unit = "s";
  else if (nanos >= 1'000'000) whole = nanos / 1'000'000, fraction = nanos % 1'000'000, divisor = 100'000, unit = "ms";
  else if (nanos >= 1'000) whole = nanos / 1'000, fraction = nanos % 1'000, divisor = 100, unit = "µs";
  std::string text = std::to_string(whole);
  if (fraction > 0) text.push_back('.');
  for (; fraction > 0; fraction %= divisor, divisor /= 10) text.push_back(static_cast<char>('0' + fraction / divisor));
  text.append(unit);
  return text;
}

bool send_stage_progress(ProgressSender& channel, const StageProgress& p) {
  return channel.send(stage_progress_json(p));
}

bool send_ai_progress(ProgressSender& channel, const AiProgress& p) { return channel.send(ai_progress_json(p)); }

StageCallback report_export_progress(std::shared_ptr<ProgressSender> channel) {
  return [channel = std::move(channel)](std::string_view stage, std::uint64_t step, std::uint64_t steps,
                                        std::string_view effect) {
    if (channel)
      (void)send_stage_progress(*channel, StageProgress{std::string(stage), step, steps, std::string(effect)});
  };
}

double stage_fraction(std::string_view stage, std::uint64_t step, std::uint64_t steps) {
  if (stage == "prepare") return 0.02;
  if (stage == "render") {
    if (steps == 0) return 0.05;
    return static_cast<double>(step) * 0.85 / static_cast<double>(steps) + 0.05;
  }
  return 0.92;
}

namespace {

// The stage and percent last written to the job's progress file.
struct ProgressMemory {
  std::string stage;
  double percent = -1.0;
};

}  // namespace

StageCallback report_stage_progress(std::shared_ptr<ProgressSender> channel,
                                    std::function<void(std::string_view stage, double fraction)> write_progress) {
  auto memory = std::make_shared<Guarded<ProgressMemory>>();
  return [channel = std::move(channel), write_progress = std::move(write_progress),
          memory](std::string_view stage, std::uint64_t step, std::uint64_t steps, std::string_view effect) {
    if (channel)
      (void)send_stage_progress(*channel, StageProgress{std::string(stage), step, steps, std::string(effect)});
    const double fraction = stage_fraction(stage, step, steps);
    const double percent = std::round(fraction * 100.0);
    auto lock = memory->lock();
    if (!lock) return;
    if (lock->stage == stage && percent < lock->percent + 2.0) return;
    lock->stage = std::string(stage);
    lock->percent = percent;
    if (write_progress) write_progress(stage, fraction);
  };
}

AiTileCallback report_ai_tiles(std::shared_ptr<ProgressSender> channel, std::uint64_t multiplier) {
  return [channel = std::move(channel), multiplier](std::uint64_t done, std::uint64_t total, bool slow, bool cpu) {
    if (channel) (void)send_ai_progress(*channel, AiProgress{done, total * multiplier, slow, cpu});
  };
}

AiTileCallback report_ai_tiles_offset(std::shared_ptr<ProgressSender> channel, std::uint64_t offset) {
  return [channel = std::move(channel), offset](std::uint64_t done, std::uint64_t total, bool slow, bool cpu) {
    if (channel) (void)send_ai_progress(*channel, AiProgress{done + offset, total + offset, slow, cpu});
  };
}

std::function<bool()> cancel_requested(std::shared_ptr<std::atomic<bool>> ai_cancel) {
  return [ai_cancel = std::move(ai_cancel)] { return ai_cancel && ai_cancel->load(); };
}

void copy_tile_rows(lq::core::RgbaImage& out, const lq::core::PixelRect& region, const lq::core::RenderedTile& tile) {
  const bool inside = tile.x >= region.x && tile.y >= region.y && tile.width <= region.width &&
                      tile.height <= region.height && tile.x - region.x <= region.width - tile.width &&
                      tile.y - region.y <= region.height - tile.height;
  const lq::core::TilePixels& px = tile.image;
  const bool held = px.offset_x <= px.region.width && tile.width <= px.region.width - px.offset_x &&
                    px.offset_y <= px.region.height && tile.height <= px.region.height - px.offset_y;
  lq::check(inside && held && out.width == region.width && out.height == region.height,
            "copy_tile_rows: the tile does not fit the region");
  const std::size_t row_floats = tile.width * 4;
  for (std::size_t r = 0; r < tile.height; ++r) {
    const float* src = px.row(r);
    std::copy(src, src + row_floats, out.row(tile.y + r - region.y) + (tile.x - region.x) * 4);
  }
}

void copy_tile_rows(lq::core::RgbaImage& out, const lq::core::PixelRect& region, const lq::core::PixelRect& tile,
                    lq::Floats pixels) {
  lq::check(tile.width > 0 && tile.height > 0 && pixels.size() == lq::checked_mul(tile.width, tile.height, 4),
            "copy_tile_rows: the tile does not fit the region");
  copy_tile_rows(out, region,
                 lq::core::RenderedTile{tile.x,
                                        tile.y,
                                        tile.width,
                                        tile.height,
                                        {lq::core::RgbaImage(tile.width, tile.height, std::move(pixels)), 0, 0}});
}

}  // namespace lq::app

// The answer of a filter job: its record as JSON and the text rules of its members.
#include "lq/app/host/job_result.h"

#include <fmt/format.h>

#include "lq/app/platform/unicode.h"
#include "lq/app/reply/json_writer.h"
#include "lq/core/json.h"

namespace lq::app {
namespace {

// Covers the ASCII blanks and the Unicode spaces, so a layer name padded with no-break (0xA0) or
// ideographic (0x3000) spaces is trimmed like one padded with plain blanks.
bool unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::uint64_t whole_ms(std::chrono::steady_clock::duration d) {
  // The cast truncates toward zero, so 1.9 ms is reported as 1.
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

std::string describe_timing(const Timing& t) {
  return fmt::format("Timing {{ open_ms: {}, render_ms: {}, write_ms: {} }}", t.open_ms, t.render_ms, t.write_ms);
}

std::string job_result_json(const JobResult& r) {
  JsonWriter w;
  w.begin_object().key("status").string(r.status);
  // Unset optional members are left out of the object instead of being written as null: a
  // cancelled result is just {"status":"cancelled"}.
  if (r.timing) {
    w.key("timing").begin_object();
    w.key("openMs").unsigned_number(r.timing->open_ms);
    w.key("renderMs").unsigned_number(r.timing->render_ms);
    w.key("writeMs").unsigned_number(r.timing->write_ms);
    w.end_object();
  }
  if (r.layer) w.key("layer").string(*r.layer);
  if (r.edit_b64) w.key("editB64").string(*r.edit_b64);
  if (r.error) w.key("error").string(*r.error);
  w.end_object();
  return w.take();
}

std::string clean_job_error(std::string_view message) {
  std::string out;
  for (const char32_t c : to_code_points(message)) {
    // Each code point adds exactly one ASCII byte below, so the size counts characters and bytes
    // alike and the equality test cannot be jumped over.
    if (out.size() == 240) break;
    if (c == 0x2013 || c == 0x2014) out += '-';
    else if (c == 0x2018 || c == 0x2019) out += '\'';
    else if (c == 0x201C || c == 0x201D) out += '"';
    else if (c < 32 || c == 127) out += ' ';
    else if (c < 128) out += static_cast<char>(c);
    else out += '?';
  }
  return out;
}

std::optional<std::string> clean_layer_name(std::string_view name) {
  std::u32string kept;
  for (const char32_t c : to_code_points(name)) {
    // The cap counts kept characters only and applies before the trimming, so a name with outer
    // blanks can end up shorter than 120.
    if (kept.size() == 120) break;
    // Drops the control characters 0 to 31 and 127 to 159.
    if (c >= 32 && (c < 127 || c >= 160)) kept += c;
  }
  std::size_t b = 0, e = kept.size();
  while (b < e && unicode_space(kept[b])) ++b;
  while (e > b && unicode_space(kept[e - 1])) --e;
  // A name of nothing but blanks and controls gives no name, and the JSON then has no "layer"
  // member.
  if (b == e) return std::nullopt;
  return from_code_points(std::u32string_view(kept).substr(b, e - b));
}

JobResult cancelled_job_result() { return JobResult{"cancelled", {}, {}, {}, {}}; }

JobResult failed_job_result(std::string_view message) {
  JobResult r;
  r.status = "failed";
  r.error = clean_job_error(message);
  return r;
}

JobResult applied_job_result(const PhotoshopJobLink* link, const Timing& timing,
                             const std::optional<std::string>& layer, const std::optional<std::string>& edit) {
  JobResult r;
  r.status = "applied";
  r.timing = timing;
  if (layer) r.layer = clean_layer_name(*layer);
  if (edit && link && link->filter) {
    // Parsing only checks that the edit is a JSON object. The original bytes are what gets
    // encoded, so member order and number spelling survive.
    auto parsed = parse_json_strict(*edit);
    if (parsed && parsed->is_object())
      r.edit_b64 = encode_base64({reinterpret_cast<const std::uint8_t*>(edit->data()), edit->size()});
  }
  return r;
}

}  // namespace lq::app

/*
 * Builds compact JSON text by appending to one string, with a single flag that tells whether the
 * next item needs a comma. Calls chain and must come in document order: the writer does not check
 * nesting, or that a key is followed by a value.
 */
#include "lq/app/reply/json_writer.h"

#include <fmt/format.h>

#include <cmath>

#include "lq/core/json.h"
#include "lq/core/numeric.h"

namespace lq::app {

// Lets the JSON library do quoting and escaping; invalid UTF-8 is replaced instead of throwing.
std::string json_string(std::string_view text) {
  return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Called before every key, value and opening bracket. Closing brackets skip it, which prevents
// trailing commas.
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
  // The value belongs directly after the colon, so no comma may come before it.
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
  // JSON has no infinity or NaN, so both become null.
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

// The text goes in unchecked and must be one complete JSON value.
JsonWriter& JsonWriter::raw(std::string_view json) {
  separate();
  out_ += json;
  return *this;
}

JsonWriter& JsonWriter::optional_string(const std::optional<std::string>& text) {
  return text ? string(*text) : null();
}

}  // namespace lq::app

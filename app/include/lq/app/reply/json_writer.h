#pragma once
// The compact JSON that the replies and the progress messages are written in: members in call
// order, absent optional values as null, non-finite floats as null, floats in the shortest form
// that reads back to the same value.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

}  // namespace lq::app

/*
 * Parses JSON text strictly and words parsed values for error messages. parse_json_strict hands a
 * StrictBuilder to nlohmann's SAX parser, whose events build the tree in root; the first failure
 * is kept in error and returned in place of the document. The remaining functions describe a
 * value, and invalid_type joins that description to what the caller expected.
 */
#include "lq/core/json.h"

#include <fmt/format.h>

#include <cmath>
#include <set>
#include <vector>

namespace lq {
namespace {

// Builds a DOM like nlohmann's own SAX DOM parser, but refuses a key that an object already
// holds and documents nested deeper than kMaxJsonDepth.
class StrictBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  Json root;
  std::string error;

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) { return put(Json(v)); }
  bool string(string_t& v) { return put(Json(std::move(v))); }
  bool binary(binary_t&) { return fail("binary values are not JSON"); }
  bool start_object(std::size_t) { return open(Json::object()); }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_array() { return close(); }
  // The parser reports a key before its value, so the name waits in key_ until place() stores that
  // value. Earlier members are already in the object by then: in {"a":1,"a":2} the second key
  // finds the first one stored and fails.
  bool key(string_t& k) {
    Json* obj = stack_.back();
    if (obj->contains(k)) return fail(fmt::format("duplicate field `{}`", k));
    key_ = std::move(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    if (error.empty()) {
      // nlohmann's text starts with "[json.exception.parse_error.101] parse error at ...".
      std::string what = ex.what();
      const auto p = what.find("] ");
      error = p == std::string::npos ? what : what.substr(p + 2);
    }
    return false;
  }

 private:
  // Containers still open, outermost first, as pointers into root. They stay valid because only
  // the innermost container gains children, so the storage that holds an open one does not move.
  std::vector<Json*> stack_;
  std::string key_;

  bool fail(std::string why) {
    if (error.empty()) error = std::move(why);
    return false;
  }
  Json* place(Json&& v) {
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    Json* parent = stack_.back();
    if (parent->is_array()) {
      parent->push_back(std::move(v));
      return &parent->back();
    }
    return &((*parent)[key_] = std::move(v));
  }
  bool put(Json&& v) {
    place(std::move(v));
    return true;
  }
  bool open(Json&& v) {
    // Tested before place(), so the count covers containers already open: one more is refused at
    // the limit, while plain values at that depth still pass.
    if (stack_.size() >= kMaxJsonDepth) return fail("recursion limit exceeded");
    stack_.push_back(place(std::move(v)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }
};

}  // namespace

std::expected<Json, std::string> parse_json_strict(std::string_view text) {
  StrictBuilder b;
  // The last two arguments refuse text after the document and refuse comments.
  const bool ok = Json::sax_parse(text.begin(), text.end(), &b, nlohmann::detail::input_format_t::json, true, false);
  if (!ok || !b.error.empty()) return std::unexpected(b.error.empty() ? std::string("invalid JSON") : b.error);
  return std::move(b.root);
}

std::string shortest_double(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  std::string s = fmt::format("{}", v);
  // fmt prints a whole double without a fraction: 3.0 comes out as "3" and becomes "3.0", while
  // "1e+20" is left as it is.
  if (s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}

std::string json_unexpected(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", shortest_double(v.get<double>()));
    case Json::value_t::string:
      // Dumping adds the quotes and escapes; the replace handler substitutes invalid UTF-8, on
      // which the default handler would throw.
      return Json(v.get_ref<const std::string&>())
          .dump(-1, ' ', false, Json::error_handler_t::replace)
          .insert(0, "string ");
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

std::string invalid_type(const Json& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", json_unexpected(found), expected);
}

}  // namespace lq

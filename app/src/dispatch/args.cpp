/*
 * Turns the JSON arguments of a command into typed values, or into an error text that names the
 * key and the command. Each Args getter first calls lookup to find the key, then checks the JSON
 * type and converts. The as_ helpers and the watermark readers return bare reasons, and the
 * getters add the key and command through wrap. For optional arguments a missing key and a JSON
 * null both give an empty optional, while a request that carries bytes instead of JSON fails for
 * either kind.
 */
#include "lq/app/dispatch/args.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>

namespace lq::app {
namespace {

// A JSON number as a 32-bit float; beyond the float range it becomes an infinity (a plain
// conversion of such a value is undefined).
float to_f32(double x) {
  // The largest float is 2^128 - 2^104 and the step between floats there is 2^104, so half a step
  // is 2^103. The sum is exact in a double.
  constexpr double kMax = std::numeric_limits<float>::max();
  constexpr double kHalfUlp = 0x1p103;  // at and beyond kMax + half an ulp, rounding gives infinity
  if (std::abs(x) >= kMax + kHalfUlp) return std::copysign(std::numeric_limits<float>::infinity(), x);
  // Values less than half a step above the largest float round down to it, as rounding to nearest
  // would do.
  if (std::abs(x) > kMax) return static_cast<float>(std::copysign(kMax, x));
  return static_cast<float>(x);
}

// An unsigned 32-bit integer: only JSON integers; a negative or larger one is a value error.
// A JSON integer as an unsigned value no larger than `max` ("-0" counts as 0); a fraction or a
// non-number is a type error, an integer out of range a value error.
std::expected<std::uint64_t, std::string> as_unsigned(const Json& v, std::uint64_t max, std::string_view expected) {
  // The unsigned test must come first, because is_number_integer() is true for unsigned numbers as
  // well.
  if (v.is_number_unsigned()) {
    const auto x = v.get<std::uint64_t>();
    if (x <= max) return x;
    return std::unexpected(invalid_value(v, expected));
  }
  if (v.is_number_integer()) {
    // Only zero passes among numbers held as signed: -1 is a value error. A number such as 5.0 is
    // held as floating point, so it reaches the type error below even though it is whole.
    if (v.get<std::int64_t>() == 0) return 0;
    return std::unexpected(invalid_value(v, expected));
  }
  return std::unexpected(invalid_type(v, expected));
}

std::expected<std::uint32_t, std::string> as_u32(const Json& v) {
  // 4294967295 is accepted; 4294967296 is a value error and not wrapped to 0, so the cast below
  // loses nothing.
  auto x = as_unsigned(v, std::numeric_limits<std::uint32_t>::max(), "u32");
  if (!x) return std::unexpected(x.error());
  return static_cast<std::uint32_t>(*x);
}

std::expected<std::uint8_t, std::string> as_u8(const Json& v) {
  auto x = as_unsigned(v, 255, "u8");
  if (!x) return std::unexpected(x.error());
  return static_cast<std::uint8_t>(*x);
}

// The first bad element ends the reading and its error stands for the whole list: [1, 256] fails
// on 256. An empty array gives an empty vector.
std::expected<std::vector<std::uint8_t>, std::string> as_bytes(const Json& v) {
  if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
  std::vector<std::uint8_t> out;
  out.reserve(v.size());
  for (const Json& el : v) {
    auto b = as_u8(el);
    if (!b) return std::unexpected(b.error());
    out.push_back(*b);
  }
  return out;
}

std::expected<std::optional<std::string>, std::string> as_optional_string(const Json& v) {
  if (v.is_null()) return std::nullopt;
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  return v.get<std::string>();
}

// The watermark's fields in declaration order (the positional form's order).
enum WatermarkField { kLight, kDark, kArtPos, kLogoPos, kCorner, kMargin, kImage, kImageWidth, kOpacity, kFieldCount };
// Indexed by WatermarkField, so both must keep the same order: a swapped entry would store a named
// member in the wrong field.
constexpr const char* kWatermarkKeys[kFieldCount] = {"light",  "dark",  "artPos",     "logoPos", "corner",
                                                     "margin", "image", "imageWidth", "opacity"};

// Converts one value and stores it in the field's slot; both the object and the list form go
// through here, so they accept the same types. On an error the fields stored earlier stay in w,
// and the callers then discard it.
std::expected<void, std::string> take_watermark_field(int field, const Json& v, Watermark& w) {
  std::expected<void, std::string> ok;
  // The lambda cannot return from the function around it, so it leaves its error in ok, which the
  // last line returns.
  auto set_text = [&](std::optional<std::string>& slot) {
    auto t = as_optional_string(v);
    if (!t) ok = std::unexpected(t.error());
    else slot = std::move(*t);
  };
  switch (field) {
    case kLight:
    case kDark: {
      auto b = as_bytes(v);
      if (!b) return std::unexpected(b.error());
      (field == kLight ? w.light : w.dark) = std::move(*b);
      break;
    }
    case kArtPos: set_text(w.art_pos); break;
    case kLogoPos: set_text(w.logo_pos); break;
    case kCorner: set_text(w.corner); break;
    case kImage: set_text(w.image); break;
    case kMargin: {
      auto m = as_u32(v);
      if (!m) return std::unexpected(m.error());
      w.margin = *m;
      break;
    }
    case kImageWidth: {
      // A null width or opacity leaves the value that the Watermark was built with.
      if (v.is_null()) break;
      auto m = as_u32(v);
      if (!m) return std::unexpected(m.error());
      w.image_width = *m;
      break;
    }
    case kOpacity:
      if (v.is_null()) break;
      if (!v.is_number()) return std::unexpected(invalid_type(v, "f32"));
      w.opacity = to_f32(v.get<double>());
      break;
    default: break;
  }
  return ok;
}

bool is_required_field(int field) { return field == kLight || field == kDark || field == kMargin; }

// Reads the named form. Unknown keys are ignored, and of several bad values the one whose key
// sorts first is reported: a bad artPos comes before a bad light.
std::expected<Watermark, std::string> read_watermark_object(const Json& obj) {
  Watermark w;
  bool seen[kFieldCount] = {};
  // Members come in ascending byte order of their keys: the object is an ordered map.
  for (const auto& [key, value] : obj.items()) {
    for (int f = 0; f < kFieldCount; ++f) {
      if (key != kWatermarkKeys[f]) continue;
      if (auto ok = take_watermark_field(f, value, w); !ok) return std::unexpected(ok.error());
      seen[f] = true;
    }
  }
  // Checked after the values, so a bad value is reported before a missing field. A required field
  // given as null does not count as missing; it has already failed as a wrong type.
  for (int f : {kLight, kDark, kMargin})
    if (!seen[f]) return std::unexpected(fmt::format("missing field `{}`", kWatermarkKeys[f]));
  return w;
}

// Reads the positional form, where trailing optional fields may be left out. Margin is at index 5,
// so six elements are the fewest that pass: with five, the loop reads indexes 0 to 4 and then
// fails at 5 with "invalid length 5".
std::expected<Watermark, std::string> read_watermark_list(const Json& list) {
  const std::size_t n = list.size();
  // Checked before any element is read, so a list that is too long fails for its length even if
  // its elements are bad too.
  if (n > kFieldCount) return std::unexpected(fmt::format("invalid length {}, expected fewer elements", n));
  Watermark w;
  for (int f = 0; f < kFieldCount; ++f) {
    const auto i = static_cast<std::size_t>(f);
    if (i >= n) {
      if (is_required_field(f))
        return std::unexpected(fmt::format("invalid length {}, expected struct Watermark with 9 elements", i));
      continue;
    }
    if (auto ok = take_watermark_field(f, list[i], w); !ok) return std::unexpected(ok.error());
  }
  return w;
}

// "__CHANNEL__:<id>" to the id.
std::optional<std::uint64_t> channel_id(const Json& v) {
  if (!v.is_string()) return std::nullopt;
  const std::string& s = v.get_ref<const std::string&>();
  if (!s.starts_with(kChannelPrefix)) return std::nullopt;
  const char* first = s.data() + kChannelPrefix.size();
  const char* last = s.data() + s.size();
  if (first == last) return std::nullopt;
  std::uint64_t id = 0;
  const auto [end, ec] = std::from_chars(first, last, id);
  // The whole rest of the string must be digits: from_chars takes no sign or leading space for an
  // unsigned number, reports overflow in ec, and stops early at other characters. So "7" gives 7,
  // while "7x" and "-7" give nothing.
  if (ec != std::errc() || end != last) return std::nullopt;
  return id;
}

}  // namespace

std::string missing_key_reason(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

std::string bytes_payload_reason(std::string_view command, std::string_view key) {
  return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key);
}

std::string invalid_value(const Json& found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", json_unexpected(found), expected);
}

std::expected<Watermark, std::string> read_watermark_value(const Json& value) {
  if (value.is_object()) return read_watermark_object(value);
  if (value.is_array()) return read_watermark_list(value);
  return std::unexpected(invalid_type(value, "struct Watermark"));
}

Args::Args(std::string_view command, const Request& request) : command_(command), request_(request) {}

std::string Args::wrap(std::string_view key, std::string_view reason) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason);
}

// Gives an error, a pointer to the value inside the request's payload, or, for an optional key
// that is missing, a null pointer. Getters of optional arguments must therefore test the pointer
// before using it.
std::expected<const Json*, std::string> Args::lookup(std::string_view key, bool required) const {
  const Json* args = std::get_if<Json>(&request_.payload);
  if (!args) return std::unexpected(wrap(key, bytes_payload_reason(command_, key)));
  // A JSON payload that is not an object holds no keys, so it is treated like an object without
  // this one.
  if (args->is_object()) {
    const auto it = args->find(key);
    if (it != args->end()) return &*it;
  }
  if (required) return std::unexpected(wrap(key, missing_key_reason(command_, key)));
  return nullptr;
}

ArgResult<std::string> Args::text(std::string_view key) const {
  auto v = lookup(key, true);
  if (!v) return std::unexpected(v.error());
  if (!(*v)->is_string()) return std::unexpected(wrap(key, invalid_type(**v, "a string")));
  return (*v)->get<std::string>();
}

ArgResult<std::optional<std::string>> Args::optional_text(std::string_view key) const {
  auto v = lookup(key, false);
  if (!v) return std::unexpected(v.error());
  if (!*v) return std::nullopt;
  // Needs no null test of its own here: as_optional_string turns a JSON null into an empty
  // optional.
  auto t = as_optional_string(**v);
  if (!t) return std::unexpected(wrap(key, t.error()));
  return *t;
}

ArgResult<std::uint32_t> Args::whole(std::string_view key) const {
  auto v = lookup(key, true);
  if (!v) return std::unexpected(v.error());
  auto x = as_u32(**v);
  if (!x) return std::unexpected(wrap(key, x.error()));
  return *x;
}

ArgResult<std::optional<std::uint64_t>> Args::optional_whole64(std::string_view key) const {
  auto v = lookup(key, false);
  if (!v) return std::unexpected(v.error());
  if (!*v || (*v)->is_null()) return std::nullopt;
  // With the largest 64-bit value as the limit, the range check can only refuse numbers held as
  // signed, such as -1.
  auto x = as_unsigned(**v, std::numeric_limits<std::uint64_t>::max(), "u64");
  if (!x) return std::unexpected(wrap(key, x.error()));
  return *x;
}

ArgResult<double> Args::number(std::string_view key) const {
  auto v = lookup(key, true);
  if (!v) return std::unexpected(v.error());
  // Integers pass too and are converted; beyond 2^53 a double cannot hold each of them exactly.
  if (!(*v)->is_number()) return std::unexpected(wrap(key, invalid_type(**v, "f64")));
  return (*v)->get<double>();
}

ArgResult<std::optional<float>> Args::optional_number(std::string_view key) const {
  auto v = lookup(key, false);
  if (!v) return std::unexpected(v.error());
  if (!*v || (*v)->is_null()) return std::nullopt;
  if (!(*v)->is_number()) return std::unexpected(wrap(key, invalid_type(**v, "f32")));
  return to_f32((*v)->get<double>());
}

ArgResult<std::optional<bool>> Args::optional_flag(std::string_view key) const {
  auto v = lookup(key, false);
  if (!v) return std::unexpected(v.error());
  if (!*v || (*v)->is_null()) return std::nullopt;
  if (!(*v)->is_boolean()) return std::unexpected(wrap(key, invalid_type(**v, "a boolean")));
  return (*v)->get<bool>();
}

ArgResult<std::vector<lq::core::StepDto>> Args::steps(std::string_view key) const {
  auto v = lookup(key, true);
  if (!v) return std::unexpected(v.error());
  auto steps = lq::core::read_steps_value(**v);
  if (!steps) return std::unexpected(wrap(key, steps.error()));
  return std::move(*steps);
}

ArgResult<std::optional<Watermark>> Args::watermark(std::string_view key) const {
  auto v = lookup(key, false);
  if (!v) return std::unexpected(v.error());
  if (!*v || (*v)->is_null()) return std::nullopt;
  auto w = read_watermark_value(**v);
  if (!w) return std::unexpected(wrap(key, w.error()));
  return std::move(*w);
}

// An empty object gives an empty map, which differs from the empty optional of a missing or null
// argument. One value that is not a number fails the whole map, and the error names the argument,
// not the member.
ArgResult<std::optional<lq::core::ParamMap>> Args::area(std::string_view key) const {
  auto v = lookup(key, false);
  if (!v) return std::unexpected(v.error());
  if (!*v || (*v)->is_null()) return std::nullopt;
  if (!(*v)->is_object()) return std::unexpected(wrap(key, invalid_type(**v, "a map")));
  lq::core::ParamMap params;
  for (const auto& [name, value] : (*v)->items()) {
    if (!value.is_number()) return std::unexpected(wrap(key, invalid_type(value, "f64")));
    params.emplace(name, value.get<double>());
  }
  return params;
}

ArgResult<std::shared_ptr<ProgressSender>> Args::channel(std::string_view key) const {
  auto v = lookup(key, true);
  if (!v) return std::unexpected(v.error());
  const auto id = channel_id(**v);
  // A malformed id, a request without a channel source and a source that answers null all end as a
  // null sender, and so in the same error.
  std::shared_ptr<ProgressSender> sender = (id && request_.channels) ? request_.channels(*id) : nullptr;
  if (!sender) {
    // A string is shown as it is and other values as JSON text, where the replace handler keeps
    // invalid UTF-8 from throwing.
    const std::string shown = (*v)->is_string() ? (*v)->get<std::string>()
                                                : (*v)->dump(-1, ' ', false, Json::error_handler_t::replace);
    return std::unexpected(wrap(key, fmt::format("invalid channel value `{}`, expected a string in the `{}ID` format",
                                                 shown, kChannelPrefix)));
  }
  return sender;
}

ArgResult<GpuMode> Args::mode(std::string_view key) const {
  auto v = lookup(key, true);
  if (!v) return std::unexpected(v.error());
  if (!(*v)->is_string()) return std::unexpected(wrap(key, invalid_type(**v, "string or map")));
  const std::string& s = (*v)->get_ref<const std::string&>();
  // The match is exact and case-sensitive: "Auto" is an unknown variant.
  if (s == "auto") return GpuMode::Auto;
  if (s == "off") return GpuMode::Off;
  return std::unexpected(wrap(key, fmt::format("unknown variant `{}`, expected `auto` or `off`", s)));
}

ArgResult<std::vector<lq::core::StepDto>> read_steps(const Request& request, std::string_view command,
                                                     std::string_view key) {
  return Args(command, request).steps(key);
}

ArgResult<std::optional<Watermark>> read_watermark(const Request& request, std::string_view command,
                                                   std::string_view key) {
  return Args(command, request).watermark(key);
}

}  // namespace lq::app

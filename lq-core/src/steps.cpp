/*
 * Reads editing steps from JSON, writes them back and settles their parameter values. Text goes
 * through the strict parser to read_steps_value, which accepts a step as an object or as a
 * positional list and passes both forms to the same member checks. The first error ends the
 * reading and comes back as text, without the steps read so far. Resolving against the definitions
 * is a separate step, so freshly read parameters may still be out of range or missing.
 */
#include "lq/core/steps.h"

#include <fmt/format.h>

#include <cmath>

#include "lq/core/adjust/lut.h"

namespace lq::core {
namespace {

using Result = std::expected<StepDto, std::string>;

// Takes one member of a step by its name; false with the type error when it has the wrong type.
std::expected<void, std::string> take_member(const std::string& key, const Json& v, StepDto& s, bool seen[4]) {
  // A key that matches none of the four names is passed over without an error.
  if (key == "effectId") {
    if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
    s.effect_id = v.get<std::string>();
    seen[0] = true;
  } else if (key == "enabled") {
    if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
    s.enabled = v.get<bool>();
    seen[1] = true;
  } else if (key == "opacity") {
    if (!v.is_number()) return std::unexpected(invalid_type(v, "f64"));
    s.opacity = v.get<double>();
    seen[2] = true;
  } else if (key == "parameters") {
    if (!v.is_object()) return std::unexpected(invalid_type(v, "a map"));
    s.parameters = read_step_parameters(v, &s.lut);
    seen[3] = true;
  }
  return {};
}

// Type errors come before missing fields, because the members are all read first: an object with
// only a numeric "enabled" reports the type, not the absent effectId. "parameters" may be left
// out.
Result read_step_object(const Json& obj) {
  StepDto s;
  bool seen[4] = {false, false, false, false};
  // The object keeps its members in ascending byte order of their keys.
  for (const auto& [key, value] : obj.items()) {
    if (auto ok = take_member(key, value, s, seen); !ok) return std::unexpected(ok.error());
  }
  static constexpr const char* kRequired[3] = {"effectId", "enabled", "opacity"};
  for (int i = 0; i < 3; ++i)
    if (!seen[i]) return std::unexpected(fmt::format("missing field `{}`", kRequired[i]));
  return s;
}

Result read_step_list(const Json& list) {
  const std::size_t n = list.size();
  // The length is checked first, so the loop can index both lists, and the three required members
  // are sure to be there. Only the fourth, the parameters, is optional.
  if (n < 3) return std::unexpected(fmt::format("invalid length {}, expected struct StepDto with 4 elements", n));
  if (n > 4) return std::unexpected(fmt::format("invalid length {}, expected fewer elements", n));
  static constexpr const char* kOrder[4] = {"effectId", "enabled", "opacity", "parameters"};
  StepDto s;
  bool seen[4] = {false, false, false, false};
  for (std::size_t i = 0; i < n; ++i) {
    if (auto ok = take_member(kOrder[i], list[i], s, seen); !ok) return std::unexpected(ok.error());
  }
  return s;
}

}  // namespace

// Keeps numbers, turns booleans into 1 or 0 and drops other types. The text under "lut" is the
// exception: it becomes a table, handed out through the optional pointer, and its key is stored as
// a number. Input that is not an object gives an empty map.
ParamMap read_step_parameters(const Json& parameters, std::shared_ptr<const LutTable>* table) {
  ParamMap out;
  if (!parameters.is_object()) return out;
  for (const auto& [name, v] : parameters.items()) {
    if (name == "lutKey") continue;  // only a table's text gives a key
    if (v.is_number()) {
      out.insert_or_assign(name, v.get<double>());
    } else if (v.is_boolean()) {
      out.insert_or_assign(name, v.get<bool>() ? 1.0 : 0.0);
    } else if (v.is_string() && name == "lut") {
      LutHandle handle = take_lut(v.get_ref<const std::string&>());
      // Text that yields no table leaves neither a key nor a table behind.
      if (!handle.table) continue;
      out.insert_or_assign("lutKey", static_cast<double>(handle.key));
      if (table) *table = std::move(handle.table);
    }
  }
  return out;
}

std::expected<std::vector<StepDto>, std::string> read_steps_value(const Json& steps) {
  if (!steps.is_array()) return std::unexpected(invalid_type(steps, "a sequence"));
  std::vector<StepDto> out;
  out.reserve(steps.size());
  for (const Json& el : steps) {
    Result r = el.is_object()  ? read_step_object(el)
               : el.is_array() ? read_step_list(el)
                               : Result(std::unexpected(invalid_type(el, "struct StepDto")));
    if (!r) return std::unexpected(r.error());
    out.push_back(std::move(*r));
  }
  return out;
}

std::expected<std::vector<StepDto>, std::string> parse_steps_json(std::string_view text) {
  auto doc = parse_json_strict(text);
  if (!doc) return std::unexpected(doc.error());
  return read_steps_value(*doc);
}

// Parameters are written as plain numbers, so a boolean comes out as 1 or 0. A lutKey is written
// too, but read_step_parameters ignores it.
Json step_to_json(const StepDto& step) {
  Json params = Json::object();
  for (const auto& [k, v] : step.parameters) params[k] = v;
  return Json{{"effectId", step.effect_id},
              {"enabled", step.enabled},
              {"opacity", step.opacity},
              {"parameters", params}};
}

bool is_active(const StepDto& step) { return step.enabled && step.opacity > 0.0; }

// The result has exactly the defined names: unknown values are dropped, and missing or non-finite
// ones take the default. The limits come last and so apply to the default as well; with a range of
// 0 to 100, 150 becomes 100.
ParamMap resolve_parameters(std::span<const ParamDef> definitions, const ParamMap& values) {
  ParamMap out;
  out.reserve(definitions.size());
  for (const ParamDef& d : definitions) {
    const auto it = values.find(d.name);
    double x = (it != values.end() && std::isfinite(it->second)) ? it->second : d.def;
    if (x < d.min) x = d.min;  // a NaN bound compares false and leaves x as it is
    if (x > d.max) x = d.max;
    insert_param(out, d.name, x);
  }
  return out;
}

ParamMap resolve_parameters(std::span<const ParamDef> definitions, const StepDto& step) {
  return resolve_parameters(definitions, step.parameters);
}

// Looks the name up first, so a string is built only for a new entry.
void insert_param(ParamMap& map, std::string_view name, double value) {
  const auto it = map.find(name);
  if (it != map.end()) it->second = value;
  else map.emplace(std::string(name), value);
}

// Turns 50 into 0.5; a missing name counts as 0.
double percent_param(const ParamMap& map, std::string_view name) {
  const auto it = map.find(name);
  return it == map.end() ? 0.0 : it->second / 100.0;
}

// A stored 0 is returned as it is; the fallback is only for a missing name.
double param_or(const ParamMap& map, std::string_view name, double fallback) {
  const auto it = map.find(name);
  return it == map.end() ? fallback : it->second;
}

}  // namespace lq::core

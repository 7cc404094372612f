#pragma once
// One edit is an ordered list of steps; each names an effect and carries its parameters as
// numbers. Parameters are never trusted: effects resolve them against definitions.
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lq/core/json.h"

namespace lq::core {

struct LutTable;

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// Parameter name to number. Lookups take any string view.
using ParamMap = std::unordered_map<std::string, double, StringHash, std::equal_to<>>;

struct ParamDef {
  std::string_view name;
  double min;
  double max;
  double def;
};

struct StepDto {
  std::string effect_id;
  ParamMap parameters;
  double opacity = 1.0;
  bool enabled = true;
  // The colour table of a "lut" text among the parameters, taken when the step was read and
  // held for as long as the step lives (its "lutKey" is the text's key).
  std::shared_ptr<const LutTable> lut{};
};

// Reads the page's `steps` value: a JSON array of step objects (or of positional lists).
// The error is the reader's reason ("missing field `enabled`", "invalid type: ...").
std::expected<std::vector<StepDto>, std::string> read_steps_value(const Json& steps);
// Parses a JSON document holding a step array, refusing duplicate members.
std::expected<std::vector<StepDto>, std::string> parse_steps_json(std::string_view text);
// Converts a `parameters` object: numbers and booleans kept, a "lut" text registered as "lutKey"
// (its table handed to `table` when given). An incoming number under "lutKey" is dropped: the
// key only ever comes from a table's text.
ParamMap read_step_parameters(const Json& parameters, std::shared_ptr<const LutTable>* table = nullptr);
// The step as JSON (effectId, enabled, opacity, parameters), for tools and logs.
Json step_to_json(const StepDto& step);

bool is_active(const StepDto& step);
ParamMap resolve_parameters(std::span<const ParamDef> definitions, const ParamMap& values);
ParamMap resolve_parameters(std::span<const ParamDef> definitions, const StepDto& step);
void insert_param(ParamMap& map, std::string_view name, double value);
// The value divided by 100, or 0 when the name is absent.
double percent_param(const ParamMap& map, std::string_view name);
// The value, or `fallback` when the name is absent.
double param_or(const ParamMap& map, std::string_view name, double fallback);

}  // namespace lq::core

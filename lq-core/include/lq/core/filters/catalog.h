#pragma once
// The catalogue of the named filter effects ("filter." ids) and their parameter rows. The
// table is generated at build time from lq-core/data/filter_catalog.json, the same file the
// page's filter definitions come from.
#include <optional>
#include <span>
#include <string_view>

namespace lq::core {

// One parameter row of a filter. `step` is 1 for whole-number parameters, else the slider
// step (0.05 or 0.1).
struct FilterParamDef {
  std::string_view name;
  double min;
  double max;
  double def;
  double step;
};

// The filter's rows in table order, or none when the id is not a catalogue id. Matching is
// exact and case-sensitive on the whole id. The rows live as long as the program.
std::optional<std::span<const FilterParamDef>> filter_parameter_defs(std::string_view effect_id);

// Every catalogue id, in catalogue order.
std::span<const std::string_view> filter_ids();

// The 200 light-zone rows (ten zones of twenty fields), the rows of "filter.light-zones".
std::span<const FilterParamDef> zone_parameter_defs();

}  // namespace lq::core

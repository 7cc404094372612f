/*
 * Looks up the parameter rows of a filter id in a generated-style constant table that is included
 * into the anonymous namespace, and exposes the id list and the zone rows.
 */
#include "lq/core/filters/catalog.h"

#include <algorithm>

namespace lq::core {
namespace {

struct CatalogEntry {
  std::string_view id;
  std::span<const FilterParamDef> rows;
};

#include "filter_catalog_table.inc"

}  // namespace

std::optional<std::span<const FilterParamDef>> filter_parameter_defs(std::string_view effect_id) {
  const auto* end = std::end(kFiltersById);
  // Binary search: the table must stay sorted by id, or existing ids may not be found.
  const auto* it = std::lower_bound(std::begin(kFiltersById), end, effect_id,
                                    [](const CatalogEntry& e, std::string_view id) { return e.id < id; });
  if (it == end || it->id != effect_id) return std::nullopt;
  return it->rows;
}

std::span<const std::string_view> filter_ids() { return kFilterIds; }

std::span<const FilterParamDef> zone_parameter_defs() { return k_light_zones; }

}  // namespace lq::core

// lqcore filter-defs: the engine's filter parameter table as JSON, in catalogue order.
#include <cstdio>

#include <nlohmann/json.hpp>

#include "commands.h"
#include "lq/core/filters/catalog.h"

namespace lqcore {

// Takes no arguments and refuses extra ones with 2.
int cmd_filter_defs(Args args) {
  if (!args.empty()) {
    std::fprintf(stderr, "usage: lqcore filter-defs\n");
    return 2;
  }
  // Started as an array, so an empty catalogue would print [] and not null; the same holds for the
  // rows of a filter without parameters.
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (std::string_view id : lq::core::filter_ids()) {
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    const auto defs = lq::core::filter_parameter_defs(id);
    for (const auto& r : *defs) {
      // Each inner list of name and value pairs becomes a JSON object, with its keys in the order
      // written here.
      rows.push_back({{"name", r.name}, {"min", r.min}, {"max", r.max}, {"default", r.def}, {"step", r.step}});
    }
    out.push_back({{"id", id}, {"params", std::move(rows)}});
  }
  std::printf("%s\n", out.dump(1).c_str());
  return 0;
}

}  // namespace lqcore

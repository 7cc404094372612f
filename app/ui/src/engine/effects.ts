// The registry of the page's effects: core.basic, core.structure, every filter in catalogue
// order, then the LUT effect.
import { basicEffect } from "./adjust/basic";
import { lutEffect } from "./adjust/lut";
import { structureEffect } from "./adjust/structure";
import { FILTERS } from "./filters";
import type { FilterDefinition } from "./filters/kit";
import { EffectRegistry } from "./pipeline";

export { basicEffect } from "./adjust/basic";
export { FILTER_CATALOG, FILTER_GROUPS, FILTERS, LUT_INFO } from "./filters";

// The light-zones filter as the registry holds it (its rows come from the zone fields).
export const LIGHT_ZONES_FILTER: FilterDefinition = FILTERS.find((f) => f.id === "filter.light-zones")!;

export const effectRegistry: EffectRegistry = (() => {
  const registry = new EffectRegistry();
  registry.register(basicEffect);
  registry.register(structureEffect);
  for (const f of FILTERS) registry.register(f);
  registry.register(lutEffect);
  return registry;
})();

// The registry of the page's effects: core.basic, then every filter in catalogue order.
// (core.structure registers right after core.basic, and the LUT effect last, when they land.)
import { basicEffect } from "./adjust/basic";
import { FILTERS } from "./filters";
import { EffectRegistry } from "./pipeline";

export { basicEffect } from "./adjust/basic";
export { FILTER_CATALOG, FILTER_GROUPS, FILTERS, LUT_INFO } from "./filters";

export const effectRegistry: EffectRegistry = (() => {
  const registry = new EffectRegistry();
  registry.register(basicEffect);
  for (const f of FILTERS) registry.register(f);
  return registry;
})();

// Prints the page's filter parameter rows as JSON in the shape of `lqcore filter-defs`
// ([{id, params: [{name, min, max, default, step}]}], catalogue order), with the page-only
// fields label and hidden added. "filter.lut" is the page's own effect with its own rows.
import { loadEngine } from "./engine-node.mjs";

const engine = await loadEngine();
const rows = (params) =>
  Object.entries(params).map(([name, p]) => ({
    name,
    min: p.min,
    max: p.max,
    default: p.default,
    step: p.step,
    label: p.label,
    ...(p.hidden ? { hidden: true } : {}),
  }));
const out = engine.FILTERS.map((f) => ({ id: f.id, params: rows(f.parameters) }));
out.push({ id: engine.LUT_INFO.id, params: rows(engine.LUT_PARAMETERS) });
// A reader that stops early (| head) is not an error.
process.stdout.on("error", (e) => {
  if (e.code === "EPIPE") process.exit(0);
  throw e;
});
process.stdout.write(JSON.stringify(out, null, 1) + "\n");

// Checks that the page's filter rows (app/ui/scripts/filter-defs.mjs) agree with the engine's
// (`lqcore filter-defs`): the same filters, and for every page filter the
// same keys in the same order with the same range, default and step. "filter.lut" is the
// page's own effect: its rows are the engine's without the engine-only "lutKey".
// Usage: node check-filter-defs.mjs LQCORE
import { execFileSync } from "node:child_process";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const lqcore = process.argv[2];
if (!lqcore) {
  console.error("usage: node check-filter-defs.mjs LQCORE");
  process.exit(2);
}
const read = (file, args) => JSON.parse(execFileSync(file, args, { encoding: "utf8", maxBuffer: 64 << 20 }));
const native = read(lqcore, ["filter-defs"]);
const page = read(process.execPath, [join(here, "../../app/ui/scripts/filter-defs.mjs")]);

const problems = [];
const ids = (list) => list.map((f) => f.id).sort().join(" ");
if (ids(native) !== ids(page)) problems.push(`filter sets differ:\n  engine: ${ids(native)}\n  page:   ${ids(page)}`);
const pageById = new Map(page.map((f) => [f.id, f]));
const ENGINE_ONLY = { "filter.lut": new Set(["lutKey"]) };
let rows = 0;
for (const f of native) {
  const p = pageById.get(f.id);
  if (!p) continue;
  const skip = ENGINE_ONLY[f.id] ?? new Set();
  const expected = f.params.filter((r) => !skip.has(r.name));
  if (expected.length !== p.params.length) {
    problems.push(`${f.id}: ${expected.length} engine rows, ${p.params.length} page rows`);
    continue;
  }
  expected.forEach((r, i) => {
    const q = p.params[i];
    for (const field of ["name", "min", "max", "default", "step"]) {
      if (r[field] !== q[field]) problems.push(`${f.id} row ${i} ${field}: engine ${r[field]}, page ${q[field]}`);
    }
    rows++;
  });
}
if (problems.length) {
  console.error(problems.join("\n"));
  process.exit(1);
}
console.log(`filter rows agree: ${native.length} filters, ${rows} rows`);

// Bundles the page: app.js (the page), shell.js (the page interface the window injects),
// histograms.js (the page's histogram worker),
// index.html, the style sheets (styles/) and the images (icons/), into the folder given as the
// first argument.
import { build } from "esbuild";
import { copyFileSync, cpSync, mkdirSync, rmSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const outdir = process.argv[2] ?? join(here, "dist");
// A fresh folder: everything in it is embedded into the program.
rmSync(outdir, { recursive: true, force: true });
mkdirSync(outdir, { recursive: true });

const common = {
  bundle: true,
  minify: true,
  format: "iife",
  target: "es2020",
  legalComments: "none",
  logLevel: "warning",
  define: { "process.env.NODE_ENV": '"production"' },
  absWorkingDir: here,
};
await build({ ...common, entryPoints: { app: "src/main.tsx" }, outdir });
await build({ ...common, entryPoints: { shell: "src/shell/index.ts" }, outdir });
await build({ ...common, entryPoints: { histograms: "src/editor/histogram-worker.ts" }, outdir });
copyFileSync(join(here, "src/index.html"), join(outdir, "index.html"));
for (const folder of ["styles", "icons"]) {
  cpSync(join(here, "src", folder), join(outdir, folder), { recursive: true });
}

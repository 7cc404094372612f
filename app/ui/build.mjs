// Bundles the page: app.js (the page), shell.js (the page interface the window injects),
// index.html and app.css, into the folder given as the first argument.
import { build } from "esbuild";
import { copyFileSync, mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const outdir = process.argv[2] ?? join(here, "dist");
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
copyFileSync(join(here, "src/index.html"), join(outdir, "index.html"));
copyFileSync(join(here, "src/app.css"), join(outdir, "app.css"));

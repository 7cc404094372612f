// Runs the page's tests: bundles test/**/*.test.ts with esbuild into the folder given as the first
// argument, then runs them with node's test runner.
//   node scripts/run-tests.mjs OUTDIR [--tests FOLDER] [-- OPTIONS...]
// --tests takes the test files from another folder (the time limit's check runs its planted files
// so); the options after "--" go to node's test runner.
import { build } from "esbuild";
import { spawnSync } from "node:child_process";
import { readdirSync, rmSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";
import { limitedNodeOptions } from "./limited-node.mjs";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const require = createRequire(import.meta.url);
const args = process.argv.slice(2);
const passed = args.includes("--") ? args.splice(args.indexOf("--")).slice(1) : [];
const testsAt = args.indexOf("--tests");
const testsDir = testsAt >= 0 ? resolve(args.splice(testsAt, 2)[1]) : join(root, "test");
const outdir = args[0] ?? join(root, "build-tests");
const tests = readdirSync(testsDir, { recursive: true }).filter(
  (f) => f.endsWith(".test.ts") || f.endsWith(".test.tsx"),
);
rmSync(outdir, { recursive: true, force: true });
await build({
  absWorkingDir: root,
  entryPoints: tests.map((f) => join(testsDir, f)),
  outdir,
  outExtension: { ".js": ".mjs" },
  bundle: true,
  platform: "node",
  format: "esm",
  target: "node18",
  // Node packages stay outside the bundles, loaded from this folder's node_modules.
  plugins: [
    {
      name: "packages-from-here",
      setup(b) {
        b.onResolve({ filter: /^[^./]/ }, (args) => {
          if (args.path.startsWith("node:")) return { path: args.path, external: true };
          return { path: require.resolve(args.path, { paths: [root] }), external: true };
        });
      },
    },
  ],
  logLevel: "warning",
});
const files = readdirSync(outdir, { recursive: true })
  .filter((f) => f.endsWith(".mjs"))
  .map((f) => join(outdir, f));
// A test that ran out of its time may leave the screen's timers running: the file still ends.
const run = spawnSync(
  process.execPath,
  [...limitedNodeOptions(join(root, "scripts/test-setup.cjs")), "--test", ...passed, ...files],
  { stdio: "inherit", cwd: root },
);
process.exit(run.status ?? 1);

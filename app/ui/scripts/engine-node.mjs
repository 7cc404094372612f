// Loads the page's image engine (src/engine) into node: bundled by esbuild into a private
// temporary folder, imported, and the folder removed again.
import { build } from "esbuild";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");

export async function loadEngine() {
  const dir = mkdtempSync(join(tmpdir(), "lq-engine-"));
  try {
    const outfile = join(dir, "engine.mjs");
    await build({
      absWorkingDir: root,
      entryPoints: ["src/engine/index.ts"],
      outfile,
      bundle: true,
      platform: "node",
      format: "esm",
      target: "node18",
      logLevel: "warning",
    });
    return await import(pathToFileURL(outfile).href);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

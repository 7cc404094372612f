// The options of node that run test files within their time limits (test-limit.cjs): `setup`
// loaded before each file (test-limit.cjs itself unless given), and, where node can, a file's
// process ending once its tests have, whatever timers a test that ran out its time left running,
// so that the others' results are still reported. The page's runner (run-tests.mjs) and the
// end-to-end scripts' runner (app/shell/e2e/xvfb.mjs) start their test files with them.
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

export const TEST_LIMIT = join(dirname(fileURLToPath(import.meta.url)), "test-limit.cjs");

export function limitedNodeOptions(setup = TEST_LIMIT) {
  const [major, minor] = process.versions.node.split(".").map(Number);
  const forceExit = major >= 22 || (major === 20 && minor >= 14) ? ["--test-force-exit"] : [];
  return ["--require", setup, ...forceExit];
}

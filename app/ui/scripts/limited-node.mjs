// The options of node that run test files within their time limits (test-limit.cjs): `setup`
// loaded before each file (test-limit.cjs itself unless given), and, where node can, a file's
// process ending once its tests have, whatever timers a test that ran out its time left running,
// so that the others' results are still reported. The page's runner (run-tests.mjs) and the
// end-to-end scripts' runner (app/shell/e2e/xvfb.mjs) start their test files with them.
import { spawn } from "node:child_process";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

export const TEST_LIMIT = join(dirname(fileURLToPath(import.meta.url)), "test-limit.cjs");

export function limitedNodeOptions(setup = TEST_LIMIT) {
  const [major, minor] = process.versions.node.split(".").map(Number);
  const forceExit = major >= 22 || (major === 20 && minor >= 14) ? ["--test-force-exit"] : [];
  return ["--require", setup, ...forceExit];
}

// Runs node with `args` and a time limit of `limitMs` (LQ_TEST_LIMIT_MS), as the limit's checks run
// their planted files: outside the calling check's own test run, in a process group of its own
// that is ended at `deadlineMs`. Resolves with its exit status (null when it had to be ended), its
// output and its error output.
export function runLimited(args, limitMs, deadlineMs) {
  // Without the caller's test context, which would make the run's files a part of the caller's.
  const { NODE_TEST_CONTEXT: _, ...env } = process.env;
  const child = spawn(process.execPath, args, {
    env: { ...env, LQ_TEST_LIMIT_MS: String(limitMs) },
    stdio: ["ignore", "pipe", "pipe"],
    detached: true,
  });
  let stdout = "";
  let stderr = "";
  child.stdout.setEncoding("utf8").on("data", (text) => (stdout += text));
  child.stderr.setEncoding("utf8").on("data", (text) => (stderr += text));
  return new Promise((resolve) => {
    const deadline = setTimeout(() => process.kill(-child.pid, "SIGKILL"), deadlineMs);
    child.on("close", (status) => {
      clearTimeout(deadline);
      resolve({ status, stdout, stderr });
    });
  });
}

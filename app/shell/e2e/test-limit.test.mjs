// The end-to-end scripts' time limit checked on its own (ctest "e2e-test-limit"): xvfb.mjs runs
// the planted script of test-limit/ (never one of the end-to-end tests) with a limit of a few
// seconds. Its before hook never ends and leaves a timer running: the hook must fail with its
// name, its suite's and the script's, the after hook must still run and the script must end,
// failed, instead of running into ctest's limit.
import assert from "node:assert/strict";
import { dirname, join } from "node:path";
import { it } from "node:test";
import { fileURLToPath } from "node:url";
import { runLimited } from "../../ui/scripts/limited-node.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const LIMIT_MS = 3000;
// Far more than the planted script takes with its limit; without any limit it never ends.
const RUN_DEADLINE_MS = 60000;

// Runs the planted script through xvfb.mjs, ended at the deadline; resolves with its exit status
// (null when it had to be ended) and its output.
async function runPlanted() {
  const xvfb = process.env.LQ_XVFB;
  assert.ok(xvfb, "LQ_XVFB names no Xvfb");
  const args = [join(here, "xvfb.mjs"), "--xvfb", xvfb, "--screen", "320x240x24", join(here, "test-limit/hook-hangs.mjs")];
  const { status, stdout, stderr } = await runLimited(args, LIMIT_MS, RUN_DEADLINE_MS);
  return { status, output: `${stdout}\n${stderr}` };
}

it("fails an end-to-end script's hook that never ends with its name, and the script ends", async () => {
  const { status, output } = await runPlanted();
  assert.notEqual(status, null, `the script did not end within ${RUN_DEADLINE_MS / 1000} s:\n${output}`);
  assert.equal(status, 1, output);
  assert.ok(
    output.includes(
      `the before hook of "a window that never starts" in hook-hangs.mjs did not end within ${LIMIT_MS / 1000} s`,
    ),
    output,
  );
  assert.match(output, /^# the after hook ran$/m);
});

// The end-to-end scripts' time limit checked on its own (ctest "e2e-test-limit"): xvfb.mjs runs
// the planted script of test-limit/ (never one of the end-to-end tests) with a limit of a few
// seconds. Its before hook never ends and leaves a timer running: the hook must fail with its
// name, its suite's and the script's, the after hook must still run and the script must end,
// failed, instead of running into ctest's limit.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { dirname, join } from "node:path";
import { it } from "node:test";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const LIMIT_MS = 3000;
// Far more than the planted script takes with its limit; without any limit it never ends.
const RUN_DEADLINE_MS = 60000;

// Runs the planted script through xvfb.mjs in a process group of its own, ended at the deadline;
// resolves with its exit status (null when it had to be ended) and its output.
function runPlanted() {
  const xvfb = process.env.LQ_XVFB;
  assert.ok(xvfb, "LQ_XVFB names no Xvfb");
  const args = [join(here, "xvfb.mjs"), "--xvfb", xvfb, "--screen", "320x240x24", join(here, "test-limit/hook-hangs.mjs")];
  // Without this check's own test context, which would make the script's tests a part of this run.
  const { NODE_TEST_CONTEXT: _, ...env } = process.env;
  const child = spawn(process.execPath, args, {
    env: { ...env, LQ_TEST_LIMIT_MS: String(LIMIT_MS) },
    stdio: ["ignore", "pipe", "pipe"],
    detached: true,
  });
  let output = "";
  child.stdout.setEncoding("utf8").on("data", (text) => (output += text));
  child.stderr.setEncoding("utf8").on("data", (text) => (output += text));
  return new Promise((resolve) => {
    const deadline = setTimeout(() => process.kill(-child.pid, "SIGKILL"), RUN_DEADLINE_MS);
    child.on("close", (status) => {
      clearTimeout(deadline);
      resolve({ status, output });
    });
  });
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

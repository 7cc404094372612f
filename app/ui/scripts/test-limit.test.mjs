// The page tests' time limit checked on its own (ctest "ui-test-limit"): the runner runs the planted
// files of test-limit/ with a limit of a few seconds. A test that never ends must fail with its
// name while its neighbours still pass, a file whose tests hang one after another must end within
// the limit and the file's budget after it, not after a limit for each, and a hook that never ends
// (a suite's, one outside any suite, one a test adds through its context) must fail with its name
// and its file's.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { runLimited } from "./limited-node.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const planted = join(here, "test-limit");
const LIMIT_MS = 4000;
// Far more than the planted files take with their limits; without any limit they never end.
const RUN_DEADLINE_MS = 120_000;

const work = mkdtempSync(join(tmpdir(), "lq-test-limit-"));
after(() => rmSync(work, { recursive: true, force: true }));

// Runs the runner over the planted files, ended at the deadline; resolves with its exit status
// (null when it had to be ended) and its results by name.
async function runPlanted() {
  const args = [
    join(here, "run-tests.mjs"),
    join(work, "out"),
    "--tests",
    planted,
    "--",
    `--test-reporter=${join(planted, "reporter.mjs")}`,
    "--test-reporter-destination=stdout",
  ];
  const { status, stdout, stderr } = await runLimited(args, LIMIT_MS, RUN_DEADLINE_MS);
  const results = new Map();
  for (const line of stdout.split("\n").filter((l) => l.startsWith("{"))) {
    const result = JSON.parse(line);
    results.set(result.name, result);
  }
  return { status, results, output: `${stdout}\n${stderr}` };
}

describe("the page tests' time limit", () => {
  let run;
  before(async () => {
    run = await runPlanted();
  });
  const result = (name) => {
    assert.ok(run.results.has(name), `"${name}" reported nothing:\n${run.output}`);
    return run.results.get(name);
  };

  it("ends the run, which fails", () => {
    assert.notEqual(run.status, null, `the runner did not end within ${RUN_DEADLINE_MS} ms:\n${run.output}`);
    assert.equal(run.status, 1, run.output);
  });

  it("fails a test that never ends with its name, and its neighbours still pass", () => {
    const hang = result("never ends");
    assert.equal(hang.passed, false);
    assert.equal(hang.error, `"never ends" did not end within ${LIMIT_MS / 1000} s`);
    for (const name of ["passes before it", "passes after it"]) assert.equal(result(name).passed, true, name);
  });

  it("ends a file whose tests hang one after another within the limit and half of it after", () => {
    assert.equal(result("passes first").passed, true);
    assert.equal(result("hang 1").error, `"hang 1" did not end within ${LIMIT_MS / 1000} s`);
    let spent = 0;
    for (let i = 1; i <= 6; i++) {
      const hang = result(`hang ${i}`);
      assert.equal(hang.passed, false, `hang ${i}`);
      spent += hang.ms;
    }
    // The six take 1.5 limits; one limit each would take 6.
    assert.ok(spent < 3 * LIMIT_MS, `the hangs took ${Math.round(spent)} ms`);
    assert.match(result("comes after the hangs").error, /^not run: this file's time ran out after "hang 1"/);
  });

  // A hook names itself, its suite or the test it runs for, and its file; one outside any suite
  // names its file.
  const hooks = [
    [
      "a suite whose before hook never ends",
      `the before hook of "a suite whose before hook never ends" in hook-hangs.test.mjs`,
    ],
    ["waits for the file's before hook", "the before hook of file-hook-hangs.test.mjs"],
    [
      "adds an after hook that never ends",
      `the after hook of "adds an after hook that never ends" in context-hook-hangs.test.mjs`,
    ],
  ];
  it("fails a hook that never ends with its name and its file's, and the file's later suites still pass", () => {
    for (const [name, hook] of hooks) {
      assert.equal(result(name).passed, false, name);
      assert.equal(result(name).error, `${hook} did not end within ${LIMIT_MS / 1000} s`, name);
    }
    assert.equal(result("passes after the hung hook").passed, true);
  });
});

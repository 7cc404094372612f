// The time limits of a test file's tests and hooks, loaded before the file: by test-setup.cjs for
// the page's tests, and on its own (node --require) for the end-to-end scripts of app/shell/e2e.
//
// Every test and hook has a limit some 30 times what the longest takes on an idle machine (a
// loaded one takes 15 times as long): one that never ends (a promise nobody settles, a screen state
// that never comes) fails after it with its name, and the file's other tests still run. Once one
// has run out its time, the rest of its file shares a budget of half that limit: a file whose
// tests hang one after another ends within the two together, not after one limit for each. What is
// left to run once the budget is spent fails at once, as not run. A test that asks for a limit of
// its own keeps it, within the file's budget. LQ_TEST_LIMIT_MS sets the limit (the limit's own
// check runs with a short one). A failed test's location is then this file's line; its stack and
// its suite's location name the test file. A hook's error names the hook, its suite (or the test
// it runs for) and its file; hooks a test adds through its context (t.after) are limited as well.
const nodeTest = require("node:test");
const { basename } = require("node:path");

const asked = Number(process.env.LQ_TEST_LIMIT_MS);
const TEST_LIMIT_MS = Number.isInteger(asked) && asked > 0 ? asked : 120_000;
const AFTER_HANG_BUDGET_MS = TEST_LIMIT_MS / 2;

// The first test or hook of this file that ran out its time, and when the file's budget ends.
const file = { hung: null, budgetEnd: Infinity };

const seconds = (ms) => `${Math.round(ms / 100) / 10} s`;

function ranOut(label, limit) {
  const budget = file.hung === null ? "" : ` (the rest of the file's time after ${file.hung} did not end)`;
  if (file.hung === null) {
    file.hung = label;
    file.budgetEnd = performance.now() + AFTER_HANG_BUDGET_MS;
  }
  return new Error(`${label} did not end within ${seconds(limit)}${budget}`);
}

// Runs `fn` as node would (with a callback when it takes one) and fails it when it has not ended
// within its limit. The timer keeps node alive: a promise nobody settles, with nothing else left to
// run, fails at its limit instead of ending the file with its neighbours unrun.
function limited(fn, own, describe) {
  const limitedRun = function (context) {
    const label = describe(context);
    limitContextHooks(context);
    const limit = Math.min(own, file.budgetEnd - performance.now());
    if (limit <= 0) throw new Error(`not run: this file's time ran out after ${file.hung} did not end`);
    const run =
      fn.length >= 2
        ? new Promise((resolve, reject) => fn.call(this, context, (e) => (e ? reject(e) : resolve())))
        : fn.call(this, context);
    if (typeof run?.then !== "function") return run;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(ranOut(label, limit)), limit);
      run.then(
        (value) => {
          clearTimeout(timer);
          resolve(value);
        },
        (error) => {
          clearTimeout(timer);
          reject(error);
        },
      );
    });
  };
  // node names a test without a name after its function.
  return Object.defineProperty(limitedRun, "name", { value: fn.name });
}

const named = (context) => `"${context?.name ?? "a test"}"`;

// The test file, as its process was started with it.
const fileName = basename(process.argv[1] ?? "") || "the test file";

// "the before hook of "suite" in file.mjs", or of the file itself for a hook outside any suite.
const hookLabel = (hook) => (context) =>
  context?.name === undefined || context.name === "<root>"
    ? `the ${hook} hook of ${fileName}`
    : `the ${hook} hook of ${named(context)} in ${fileName}`;

// The limit that a test's or hook's options ask for, and the options without node's own timer.
function ownLimit(options) {
  const { timeout, ...rest } = options ?? {};
  return { own: Number.isFinite(timeout) ? timeout : TEST_LIMIT_MS, rest };
}

// it(name?, options?, fn?): the function runs within its limit.
function limitedTest(run) {
  return (...args) => {
    const at = args.findIndex((a) => typeof a === "function");
    if (at < 0) return run(...args);
    const { own, rest } = ownLimit(args.find((a) => typeof a === "object" && a !== null));
    const name = typeof args[0] === "string" ? [args[0]] : [];
    return run(...name, rest, limited(args[at], own, named));
  };
}

const HOOKS = ["before", "after", "beforeEach", "afterEach"];

function limitedHook(run, hook) {
  return (fn, options) => {
    const { own, rest } = ownLimit(options);
    return run(limited(fn, own, hookLabel(hook)), rest);
  };
}

// The hooks a test adds through its context (t.after(...)) run within their limits too.
function limitContextHooks(context) {
  if (context === null || typeof context !== "object") return;
  for (const hook of HOOKS)
    if (typeof context[hook] === "function" && !Object.hasOwn(context, hook))
      context[hook] = limitedHook(context[hook].bind(context), hook);
}

const it = Object.assign(limitedTest(nodeTest.it), {
  skip: nodeTest.it.skip,
  todo: nodeTest.it.todo,
  only: limitedTest(nodeTest.it.only),
});
nodeTest.it = it;
nodeTest.test = it;
for (const hook of HOOKS) nodeTest[hook] = limitedHook(nodeTest[hook], hook);

// A script that imports these names as an ES module (an end-to-end script) sees the limited ones.
require("node:module").syncBuiltinESMExports();

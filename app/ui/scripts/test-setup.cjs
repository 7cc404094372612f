// Loaded before every test file: React 16's scheduler would keep node alive through a
// MessageChannel; without one it falls back to timers.
delete globalThis.MessageChannel;

// Every test and hook has a time limit: one that never ends (a promise nobody settles, a screen
// state that never comes) fails after it with its name, and the file's other tests still run. A
// test that asks for a limit of its own keeps it. A failed test's location is then this file's
// line; its stack and its suite's location name the test file.
const TEST_LIMIT_MS = 60_000;
const nodeTest = require("node:test");

function limitedTest(run) {
  return (...args) => {
    const options = args.findIndex((a) => typeof a === "object" && a !== null);
    if (options >= 0) args[options] = { timeout: TEST_LIMIT_MS, ...args[options] };
    else args.splice(typeof args[0] === "function" ? 0 : 1, 0, { timeout: TEST_LIMIT_MS });
    return run(...args);
  };
}
const limitedHook = (run) => (fn, options) => run(fn, { timeout: TEST_LIMIT_MS, ...options });

const it = Object.assign(limitedTest(nodeTest.it), {
  skip: nodeTest.it.skip,
  todo: nodeTest.it.todo,
  only: limitedTest(nodeTest.it.only),
});
nodeTest.it = it;
nodeTest.test = it;
for (const hook of ["before", "after", "beforeEach", "afterEach"])
  nodeTest[hook] = limitedHook(nodeTest[hook]);
// The test files import these names as an ES module: its bindings follow the change.
require("node:module").syncBuiltinESMExports();

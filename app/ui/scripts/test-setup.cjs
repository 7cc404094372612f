// Loaded before every test file: React 16's scheduler would keep node alive through a
// MessageChannel; without one it falls back to timers.
delete globalThis.MessageChannel;

// Every test and hook has a time limit, and a file whose tests hang ends well within ctest's.
require("./test-limit.cjs");

// A failed comparison that holds the page's elements names them by tag and class: node's own
// message would print each element with all of jsdom's and React's objects behind it, which takes
// minutes, so that the test would neither fail in its time nor say why.
const strict = require("node:assert/strict");
const { inspect, isDeepStrictEqual } = require("node:util");
const isElement = (v) => typeof globalThis.window?.Node === "function" && v instanceof globalThis.window.Node;
const holdsElement = (v) => isElement(v) || (Array.isArray(v) && v.some(isElement));
const named = (v) => {
  if (isElement(v))
    return v.className
      ? `<${v.nodeName.toLowerCase()} class="${v.className}">`
      : `<${v.nodeName.toLowerCase()}>`;
  return Array.isArray(v) ? `[${v.map(named).join(", ")}]` : inspect(v, { depth: 1 });
};
const comparisons = [
  ["equal", "strictEqual", (a, b) => Object.is(a, b)],
  ["notEqual", "notStrictEqual", (a, b) => !Object.is(a, b)],
  ["deepEqual", "deepStrictEqual", isDeepStrictEqual],
  ["notDeepEqual", "notDeepStrictEqual", (a, b) => !isDeepStrictEqual(a, b)],
];
for (const [name, operator, holds] of comparisons) {
  const full = strict[name];
  const light = function (actual, expected, message) {
    if (!holdsElement(actual) && !holdsElement(expected)) return full.apply(this, arguments);
    if (holds(actual, expected)) return undefined;
    if (message instanceof Error) throw message;
    const shown = `${named(actual)} ${operator} ${named(expected)}`;
    throw new strict.AssertionError({ message: message ? `${message}: ${shown}` : shown });
  };
  strict[name] = light;
  strict[operator] = light;
}

// The test files import these names as an ES module: its bindings follow the change.
require("node:module").syncBuiltinESMExports();

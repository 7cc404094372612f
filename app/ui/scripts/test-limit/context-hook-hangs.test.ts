// Planted for the time limit's check (scripts/test-limit.test.mjs), never part of the page's suite:
// an after hook that a test adds through its context and that never ends, with a timer running.
import { describe, it } from "node:test";

describe("a test whose own after hook never ends", () => {
  it("adds an after hook that never ends", (t) => {
    setInterval(() => {}, 20);
    t.after(() => new Promise<void>(() => {}));
  });
});

// Planted for the time limit's check (scripts/test-limit.test.mjs), never part of the page's suite:
// a suite's before hook that never ends, leaving a timer running, and a suite after it.
import { before, describe, it } from "node:test";

describe("a suite whose before hook never ends", () => {
  before(() => {
    setInterval(() => {}, 20);
    return new Promise<void>(() => {});
  });
  it("waits for its before hook", () => {});
});

describe("a suite after the hung hook", () => {
  it("passes after the hung hook", () => {});
});

// Planted for the time limit's check (scripts/test-limit.test.mjs), never part of the page's suite:
// tests that never end one after another, the first leaving a timer that polls for a screen state
// that never comes.
import { describe, it } from "node:test";

describe("a file whose tests hang one after another", () => {
  it("passes first", () => {});
  it("hang 1", () => {
    setInterval(() => {}, 20);
    return new Promise<void>(() => {});
  });
  for (let i = 2; i <= 6; i++) it(`hang ${i}`, () => new Promise<void>(() => {}));
  it("comes after the hangs", () => {});
});

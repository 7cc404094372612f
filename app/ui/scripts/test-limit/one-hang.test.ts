// Planted for the time limit's check (scripts/test-limit.test.mjs), never part of the page's suite:
// a test that never ends (a promise nobody settles, with nothing else left to run) between two that
// pass.
import { describe, it } from "node:test";

describe("a file with one test that never ends", () => {
  it("passes before it", () => {});
  it("never ends", () => new Promise<void>(() => {}));
  it("passes after it", async () => {
    await new Promise((r) => setTimeout(r, 1));
  });
});

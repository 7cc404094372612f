// Planted for the end-to-end scripts' time limit's check (e2e/test-limit.test.mjs), never one of
// the end-to-end tests: a window whose start never ends, leaving a timer running as a driver still
// being waited for would, and the after hook that closes it.
import { after, before, describe, it } from "node:test";

describe("a window that never starts", () => {
  before(() => {
    setInterval(() => {}, 50);
    return new Promise(() => {});
  });
  after(() => console.log("# the after hook ran"));
  it("needs the window", () => {});
});

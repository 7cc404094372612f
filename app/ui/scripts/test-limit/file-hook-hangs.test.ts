// Planted for the time limit's check (scripts/test-limit.test.mjs), never part of the page's suite:
// a before hook outside any suite that never ends.
import { before, it } from "node:test";

before(() => new Promise<void>(() => {}));
it("waits for the file's before hook", () => {});

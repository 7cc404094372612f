// What the whole editing screen needs of jsdom to lay out its stage: frames, and a stage whose
// viewport (and the stage before a photo is shown) measures 860 × 700, since jsdom lays nothing out;
// and the waits of a test that lets the screen run.
import assert from "node:assert/strict";
import "../dom";
import { act } from "../react";
import { fakeCanvas, fakeImageData } from "../render/canvas";

fakeCanvas();
fakeImageData();
const g = globalThis as unknown as Record<string, unknown>;
// jsdom draws no frames: a frame comes every 16 ms.
if (typeof g.requestAnimationFrame !== "function")
  g.requestAnimationFrame = (run: (t: number) => void) => setTimeout(() => run(performance.now()), 16);

export const VIEWPORT = { width: 860, height: 700 };
for (const [name, size] of [
  ["clientWidth", VIEWPORT.width],
  ["clientHeight", VIEWPORT.height],
] as const) {
  const own = Object.getOwnPropertyDescriptor(window.Element.prototype, name)!;
  Object.defineProperty(window.HTMLElement.prototype, name, {
    configurable: true,
    get(this: HTMLElement) {
      const stage = this.classList.contains("preview-viewport") || this.classList.contains("preview");
      return stage ? size : own.get!.call(this);
    },
  });
}

// Lets the screen run for `ms`.
export const wait = (ms: number) =>
  act(async () => {
    await new Promise((r) => setTimeout(r, ms));
  });

// Lets the screen run until `done` holds; fails with `what` when it still does not after 400 waits.
export async function until(what: string, done: () => boolean) {
  for (let i = 0; i < 400 && !done(); i++) await wait(5);
  assert.ok(done(), what);
}

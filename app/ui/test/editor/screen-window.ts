// What the whole editing screen needs of jsdom to lay out its stage: frames, and a stage whose
// viewport (and the stage before a photo is shown) measures 860 × 700, since jsdom lays nothing out;
// and the waits of a test that lets the screen run.
import assert from "node:assert/strict";
import "../dom";
import { act } from "../react";
import { fakeCanvas, fakeImageData, rawReply } from "../render/canvas";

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

// A photo as the back end answers its open: "/p/big.jpg" (the one the window starts with) or
// another, 3000 × 2000.
export const windowPhoto = (path: string) => ({
  id: path === "/p/big.jpg" ? 1 : 2,
  name: path.slice(3),
  path,
  width: 3000,
  height: 2000,
  returnTo: null,
  filter: false,
  startPreset: null,
  colorNote: null,
});

// The shell's answers that the window tests share: the photo the window starts with, opened
// photos, the native steps, and every render at a tenth of the width asked for; undefined for any
// other call.
export function windowAnswer(name: string, args: Record<string, unknown>): unknown {
  if (name === "startup_path") return "/p/big.jpg";
  if (name === "open_image") return windowPhoto(String(args.path));
  if (name === "native_effects") return ["core.basic", "core.structure"];
  if (name === "render_native" || name === "preview_pixels") {
    const w = Math.round(Number(args.width) / 10);
    return rawReply(w, Math.round((w * 2) / 3));
  }
  return undefined;
}

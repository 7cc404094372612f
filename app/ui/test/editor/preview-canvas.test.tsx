import assert from "node:assert/strict";
import { describe, it } from "node:test";
import "../dom";
import React from "react";
import ReactDOM from "react-dom";
import { act, mount } from "../react";
import { drawProcessedAhead, Preview } from "../../src/editor/Preview";
import type { DecodedPixels } from "../../src/bridge";

// The canvas records which pixels were put on it (by their first byte).
const puts: number[] = [];
(window.HTMLCanvasElement.prototype as unknown as Record<string, unknown>).getContext = () => ({
  putImageData: (image: { data: Uint8ClampedArray }) => { puts.push(image.data[0]); },
});
// A stage with a size (jsdom lays nothing out).
Object.defineProperty(window.HTMLElement.prototype, "clientWidth", { configurable: true, get: () => 800 });
Object.defineProperty(window.HTMLElement.prototype, "clientHeight", { configurable: true, get: () => 600 });
const g = globalThis as unknown as Record<string, unknown>;
if (typeof g.ImageData !== "function") {
  g.ImageData = class { constructor(readonly data: Uint8ClampedArray, readonly width: number, readonly height: number) {} };
}

const pixels = (width: number, height: number, fill: number): DecodedPixels =>
  ({ width, height, bytes: new Uint8Array(width * height * 4).fill(fill) });

describe("processed picture drawn ahead of the screen update", () => {
  it("draws a new width of the same photo at once, and a late update never puts older pixels back", async () => {
    const stage = (processed: DecodedPixels) => <Preview originalUrl="blob:before" processed={processed} imageWidth={40} imageHeight={20} sourceWidth={400} />;
    const full = pixels(40, 20, 1);
    const { root, unmount } = await mount(stage(full));
    const canvas = () => root.querySelector("canvas.processed") as HTMLCanvasElement;
    const frame = () => canvas().getAttribute("data-frame");
    assert.deepEqual(puts, [1]);

    const quick = pixels(20, 10, 2);
    const before = frame();
    assert.equal(drawProcessedAhead(quick), true);
    assert.deepEqual([puts.at(-1), canvas().width, canvas().height], [2, 20, 10]);
    assert.notEqual(frame(), before);

    const newer = pixels(20, 10, 3);
    assert.equal(drawProcessedAhead(newer), true);
    // The screen update of the quick answer arrives after the newer drawing.
    await act(async () => { ReactDOM.render(stage(quick), root); });
    assert.equal(puts.at(-1), 3, "older pixels are not put back");
    await act(async () => { ReactDOM.render(stage(newer), root); });
    assert.equal(puts.length, 3, "pixels on the canvas are not drawn twice");
    const other = pixels(40, 20, 4);
    await act(async () => { ReactDOM.render(stage(other), root); });
    assert.equal(puts.at(-1), 4, "pixels that came without drawing ahead are drawn by the update");

    assert.equal(drawProcessedAhead(pixels(20, 20, 5)), false, "another shape waits for the screen update");

    // Quick and full widths alternate on two canvases that keep their sizes: one shown, one hidden.
    const fullCanvas = canvas();
    assert.equal(drawProcessedAhead(pixels(20, 10, 7)), true);
    const quickCanvas = canvas();
    assert.notEqual(quickCanvas, fullCanvas);
    assert.equal(drawProcessedAhead(pixels(40, 20, 8)), true);
    assert.equal(canvas(), fullCanvas);
    assert.deepEqual([fullCanvas.width, quickCanvas.width, puts.at(-1)], [40, 20, 8]);
    const visible = [...root.querySelectorAll("canvas")].filter((c) => !c.hidden);
    assert.deepEqual(visible, [fullCanvas]);
    assert.deepEqual([quickCanvas.className, quickCanvas.getAttribute("role"), fullCanvas.getAttribute("role")], ["", null, "img"]);
    // A screen update with another zoom restyles both canvases and leaves the one shown as it is.
    await act(async () => { ReactDOM.render(<Preview originalUrl="blob:before" processed={other} imageWidth={80} imageHeight={40} sourceWidth={400} />, root); });
    assert.equal(canvas(), fullCanvas);
    assert.equal(quickCanvas.hidden, true);
    unmount();
    assert.equal(drawProcessedAhead(pixels(40, 20, 6)), false, "no stage, nothing drawn");
    assert.equal(puts.at(-1), 8);
  });
});

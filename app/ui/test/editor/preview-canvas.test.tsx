import assert from "node:assert/strict";
import { describe, it } from "node:test";
import "../dom";
import React from "react";
import ReactDOM from "react-dom";
import { act, mount } from "../react";
import { fakeImageData } from "../render/canvas";
import { drawProcessedAhead, Preview } from "../../src/editor/Preview";
import type { DecodedPixels } from "../../src/bridge";

// The canvas records which pixels were put on it (by their first byte) and the rows of each slice.
const puts: number[] = [];
const slices: [number, number][] = [];
(window.HTMLCanvasElement.prototype as unknown as Record<string, unknown>).getContext = () => ({
  putImageData: (
    image: { data: Uint8ClampedArray; height: number },
    _x: number,
    _y: number,
    _dx?: number,
    dy?: number,
    _w?: number,
    h?: number,
  ) => {
    puts.push(image.data[0]);
    slices.push(dy === undefined ? [0, image.height] : [dy, h ?? 0]);
  },
});
// A stage with a size (jsdom lays nothing out).
Object.defineProperty(window.HTMLElement.prototype, "clientWidth", { configurable: true, get: () => 800 });
Object.defineProperty(window.HTMLElement.prototype, "clientHeight", { configurable: true, get: () => 600 });
fakeImageData();

const pixels = (width: number, height: number, fill: number): DecodedPixels => ({
  width,
  height,
  bytes: new Uint8Array(width * height * 4).fill(fill),
});

describe("processed picture drawn ahead of the screen update", () => {
  it("draws a new width of the same photo at once, and a late update never puts older pixels back", async () => {
    const stage = (processed: DecodedPixels) => (
      <Preview
        originalUrl="blob:before"
        processed={processed}
        imageWidth={40}
        imageHeight={20}
        sourceWidth={400}
      />
    );
    const full = pixels(40, 20, 1);
    const { root, unmount } = await mount(stage(full));
    const canvas = () => root.querySelector("canvas.processed") as HTMLCanvasElement;
    const frame = () => canvas().getAttribute("data-frame");
    assert.deepEqual(puts, [1]);

    const quick = pixels(20, 10, 2);
    const before = frame();
    assert.ok(drawProcessedAhead(quick));
    assert.deepEqual([puts.at(-1), canvas().width, canvas().height], [2, 20, 10]);
    assert.notEqual(frame(), before);

    const newer = pixels(20, 10, 3);
    assert.ok(drawProcessedAhead(newer));
    // The screen update of the quick answer arrives after the newer drawing.
    await act(async () => {
      ReactDOM.render(stage(quick), root);
    });
    assert.equal(puts.at(-1), 3, "older pixels are not put back");
    await act(async () => {
      ReactDOM.render(stage(newer), root);
    });
    assert.equal(puts.length, 3, "pixels on the canvas are not drawn twice");
    const other = pixels(40, 20, 4);
    await act(async () => {
      ReactDOM.render(stage(other), root);
    });
    assert.equal(puts.at(-1), 4, "pixels that came without drawing ahead are drawn by the update");

    assert.equal(drawProcessedAhead(pixels(20, 20, 5)), null, "another shape waits for the screen update");

    // Quick and full widths alternate on two canvases that keep their sizes: one shown, one hidden.
    const fullCanvas = canvas();
    assert.ok(drawProcessedAhead(pixels(20, 10, 7)));
    const quickCanvas = canvas();
    assert.notEqual(quickCanvas, fullCanvas);
    assert.ok(drawProcessedAhead(pixels(40, 20, 8)));
    assert.equal(canvas(), fullCanvas);
    assert.deepEqual([fullCanvas.width, quickCanvas.width, puts.at(-1)], [40, 20, 8]);
    const visible = [...root.querySelectorAll("canvas")].filter((c) => !c.hidden);
    assert.deepEqual(visible, [fullCanvas]);
    assert.deepEqual(
      [quickCanvas.className, quickCanvas.getAttribute("role"), fullCanvas.getAttribute("role")],
      ["", null, "img"],
    );
    // A screen update with another zoom restyles both canvases and leaves the one shown as it is.
    await act(async () => {
      ReactDOM.render(
        <Preview
          originalUrl="blob:before"
          processed={other}
          imageWidth={80}
          imageHeight={40}
          sourceWidth={400}
        />,
        root,
      );
    });
    assert.equal(canvas(), fullCanvas);
    assert.equal(quickCanvas.hidden, true);
    unmount();
    assert.equal(drawProcessedAhead(pixels(40, 20, 6)), null, "no stage, nothing drawn");
    assert.equal(puts.at(-1), 8);
  });

  // 1200 × 600 pixels: two slices of 416 rows and the rest (184).
  it("puts a large picture on the hidden canvas in slices, one task each, and shows it with the last", async () => {
    const stage = (processed: DecodedPixels) => (
      <Preview
        originalUrl="blob:before"
        processed={processed}
        imageWidth={1200}
        imageHeight={600}
        sourceWidth={6000}
      />
    );
    const { root, unmount } = await mount(stage(pixels(1200, 600, 1)));
    const canvas = () => root.querySelector("canvas.processed") as HTMLCanvasElement;
    const fullCanvas = canvas();
    assert.ok(drawProcessedAhead(pixels(600, 300, 2)));
    const quickCanvas = canvas();

    slices.length = 0;
    const full = pixels(1200, 600, 3);
    const drawing = drawProcessedAhead(full);
    assert.deepEqual(
      [canvas(), slices],
      [quickCanvas, [[0, 416]]],
      "the first slice at once, the quick picture still shown",
    );
    // The screen update that brings the picture while it goes on does not draw it again.
    await act(async () => {
      ReactDOM.render(stage(full), root);
    });
    assert.equal(await drawing, true);
    assert.deepEqual(slices, [
      [0, 416],
      [416, 184],
    ]);
    assert.deepEqual(
      [canvas(), fullCanvas.hidden, quickCanvas.hidden, puts.at(-1)],
      [fullCanvas, false, true, 3],
    );

    // A quick picture that comes while a full one goes on stops it; the full one's late screen
    // update does not bring it back.
    assert.ok(drawProcessedAhead(pixels(600, 300, 4)));
    const stopped = pixels(1200, 600, 5);
    const late = drawProcessedAhead(stopped);
    assert.ok(drawProcessedAhead(pixels(600, 300, 6)));
    assert.equal(await late, false);
    await act(async () => {
      ReactDOM.render(stage(stopped), root);
    });
    assert.deepEqual([canvas(), puts.at(-1), fullCanvas.hidden], [quickCanvas, 6, true]);

    // A stage that goes away stops the slices; nothing is shown on it afterwards.
    const orphan = drawProcessedAhead(pixels(1200, 600, 7));
    const frame = canvas().getAttribute("data-frame");
    unmount();
    assert.equal(await orphan, false);
    assert.deepEqual(
      [puts.at(-1), fullCanvas.hidden, quickCanvas.getAttribute("data-frame")],
      [7, true, frame],
    );
    assert.equal(drawProcessedAhead(pixels(600, 300, 8)), null, "no stage, nothing drawn");
  });
});

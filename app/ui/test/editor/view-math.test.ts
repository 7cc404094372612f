import assert from "node:assert/strict";
import { describe, it } from "node:test";
import {
  centreClasses,
  nextCompare,
  overlayCovers,
  previewSharpEnough,
  regionRequestRect,
  renderWidthFor,
  stageLayout,
  viewportChanged,
  zoomIn,
  zoomOut,
} from "../../src/editor/view-math";

describe("preview render width", () => {
  it("follows the stage and the pixel ratio, within 800..3200, quick renders at most 960", () => {
    const table: Array<[number | null, number | null, number, number]> = [
      [1000, 1, 1300, 960],
      [1000, 2, 2000, 960],
      [3000, 2, 3200, 960],
      [null, null, 1100, 960],
      [300, 1, 800, 800],
      [1000, 1.5, 1500, 960],
      [NaN, 0, 1100, 960],
    ];
    for (const [stage, ratio, full, quick] of table) {
      assert.equal(renderWidthFor(stage, ratio, false), full, `stage ${stage} ratio ${ratio}`);
      assert.equal(renderWidthFor(stage, ratio, true), quick, `quick stage ${stage} ratio ${ratio}`);
    }
  });
});

describe("zoom steps and compare modes", () => {
  it("steps to the next multiple of 25 within 25..400", () => {
    const table: Array<[number, number, number]> = [
      [110, 125, 100],
      [125, 150, 100],
      [100, 125, 75],
      [400, 400, 375],
      [25, 50, 25],
      [10, 25, 25],
      [33.3, 50, 25],
    ];
    for (const [from, up, down] of table) {
      assert.equal(zoomIn(from), up, `in from ${from}`);
      assert.equal(zoomOut(from), down, `out from ${from}`);
    }
  });
  it("cycles single, split, side", () => {
    assert.deepEqual(
      [nextCompare("single"), nextCompare("split"), nextCompare("side")],
      ["split", "side", "single"],
    );
  });
});

describe("stage layout", () => {
  it("fits with a margin, reports the fit percent, fills and zooms by actual pixels", () => {
    const base = {
      viewWidth: 1040,
      viewHeight: 740,
      imageWidth: 1000,
      imageHeight: 500,
      sourceWidth: 4000,
      ratio: 1,
      mode: "single" as const,
      zoom: 100,
      fill: false,
    };
    const fit = stageLayout(base);
    assert.deepEqual([fit.width, fit.height, fit.fitPercent, fit.canvasWidth], [1000, 500, 25, 1040]);
    const fill = stageLayout({ ...base, fill: true });
    assert.deepEqual([fill.width, fill.height], [1480, 740]);
    const zoomed = stageLayout({ ...base, actualZoom: 1 });
    assert.deepEqual([zoomed.width, zoomed.height, zoomed.canvasWidth], [4000, 2000, 4000]);
    const side = stageLayout({ ...base, mode: "side", actualZoom: 1 });
    assert.equal(side.width, 495);
    assert.equal(stageLayout({ ...base, viewWidth: 400 }).width, 384);
  });
});

describe("region overlay", () => {
  it("asks for 15 % more on each side, inside the origin, at most 6000 each way", () => {
    assert.deepEqual(regionRequestRect({ x: 1000, y: 800, width: 900, height: 600 }), {
      x: 865,
      y: 710,
      width: 1170,
      height: 780,
    });
    assert.deepEqual(regionRequestRect({ x: 10, y: 0, width: 5000, height: 100 }), {
      x: 0,
      y: 0,
      width: 6000,
      height: 130,
    });
  });
  it("is needed at 200 % of a 6000-pixel photo with a 2000-pixel preview, not at 25 %", () => {
    assert.equal(previewSharpEnough(2000, 6000, 200, 1), false);
    assert.equal(previewSharpEnough(2000, 6000, 25, 1), true);
  });
  it("covers with a pixel of slack and moves only by 8 pixels or more", () => {
    const r = { x: 100, y: 100, width: 200, height: 100 };
    assert.equal(overlayCovers({ x: 101, y: 101, width: 198, height: 98 }, r), true);
    assert.equal(overlayCovers({ x: 102, y: 100, width: 200, height: 100 }, r), false);
    assert.equal(viewportChanged(r, { ...r, x: 107 }), false);
    assert.equal(viewportChanged(r, { ...r, height: 92 }), true);
    assert.equal(viewportChanged(null, r), true);
  });
});

describe("compact toolbar", () => {
  it("narrows in three steps as the centre shrinks", () => {
    assert.deepEqual(centreClasses(1200), []);
    assert.deepEqual(centreClasses(1000), ["is-compact"]);
    assert.deepEqual(centreClasses(800), ["is-compact", "is-tight"]);
    assert.deepEqual(centreClasses(500), ["is-compact", "is-tight", "is-narrow"]);
    assert.deepEqual(centreClasses(0), []);
  });
});

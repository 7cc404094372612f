import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { mixerBandFor, meanAround } from "../../src/editor/color-band";
import { channelCounts, CURVE_BACKDROP, drawHistogram } from "../../src/editor/histogram-draw";

describe("histogram counts and drawing", () => {
  it("counts each pixel by stride, luma rounded", () => {
    const bytes = new Uint8Array([255, 0, 0, 255, 0, 255, 0, 255, 10, 20, 30, 255, 7]);
    const c = channelCounts(bytes, 4);
    assert.equal(c.r[255] + c.r[0] + c.r[10], 3);
    assert.equal(c.l[54], 1); // 0.2126 × 255
    assert.equal(c.l[182], 1); // 0.7152 × 255
    assert.equal(c.l[Math.round(0.2126 * 10 + 0.7152 * 20 + 0.0722 * 30)], 1);
    assert.equal(
      [...c.g].reduce((a, b) => a + b, 0),
      3,
      "a trailing partial pixel is not counted",
    );
  });

  it("draws bars from the bottom in the channel colours, grid columns and the backdrop style", () => {
    const counts = {
      r: new Uint32Array(256),
      g: new Uint32Array(256),
      b: new Uint32Array(256),
      l: new Uint32Array(256),
    };
    counts.r[128] = 900;
    counts.g[128] = 900;
    const img = drawHistogram(counts, "rgb", 256, 100);
    const at = (x: number, y: number) => [...img.subarray((y * 256 + x) * 3, (y * 256 + x) * 3 + 3)];
    assert.deepEqual(at(128, 99), [255, 255, 105], "red and green add up, capped at 255");
    assert.deepEqual(at(128, 0), [255, 255, 105], "the tallest bin reaches the top");
    assert.deepEqual(at(10, 50), [30, 30, 30]);
    assert.deepEqual(at(64, 50), [44, 44, 44], "grid column at a quarter");
    const backdrop = drawHistogram(counts, "l", 256, 256, CURVE_BACKDROP);
    assert.deepEqual([...backdrop.subarray(64 * 3, 64 * 3 + 3)], [58, 58, 58]);
    const lCounts = { ...counts, l: counts.r };
    const filled = drawHistogram(lCounts, "l", 256, 256, CURVE_BACKDROP);
    assert.deepEqual([...filled.subarray((255 * 256 + 128) * 3, (255 * 256 + 128) * 3 + 3)], [40, 40, 40]);
  });
});

describe("colour mixer bands", () => {
  it("names the nearest band, nothing for greys, the earlier band on a tie", () => {
    const table: Array<[number, number, number, string | null]> = [
      [128, 128, 128, null],
      [200, 60, 60, "red"],
      [200, 95, 60, "red"],
      [0, 0, 0, null],
      [60, 200, 60, "green"],
      [60, 60, 200, "blue"],
      [200, 60, 180, "magenta"],
      [60, 190, 200, "aqua"],
      [100, 96, 96, null],
      [230, 200, 40, "yellow"],
    ];
    for (const [r, g, b, band] of table) assert.equal(mixerBandFor(r, g, b), band, `${r},${g},${b}`);
  });

  it("averages the square around the point, cut at the edges", () => {
    const w = 4,
      h = 2;
    const data = new Uint8ClampedArray(w * h * 4);
    for (let i = 0; i < w * h; i++) data[i * 4] = i * 10;
    assert.deepEqual(meanAround(data, w, h, 0, 0), [(0 + 10 + 40 + 50) / 4, 0, 0]);
    assert.deepEqual(meanAround(data, w, h, 100, 100), [(20 + 30 + 60 + 70) / 4, 0, 0]);
  });
});

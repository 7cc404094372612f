import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { FILTERS, ImageBuffer, toGamma, toLinear } from "../../src/engine";
import { areaMask, directionalMax, lineClosingDepth, skinMask } from "../../src/engine/filters/portrait-kit";

const byId = (id: string) => FILTERS.find((f) => f.id === id)!;
const PORTRAIT_IDS = [
  "filter.skin-smoothing",
  "filter.even-skin",
  "filter.face-brighten",
  "filter.skin-tone",
  "filter.skin-softener",
  "filter.blemish-removal",
  "filter.teeth-whitening",
  "filter.eye-whitening",
  "filter.lip-color",
  "filter.makeup",
  "filter.dark-circles",
  "filter.background-blur",
];

function naiveMax(v: Float32Array, w: number, h: number, r: number, dx: number, dy: number): Float32Array {
  const out = new Float32Array(w * h);
  for (let y = 0; y < h; ++y) {
    for (let x = 0; x < w; ++x) {
      let m = -Infinity;
      for (let k = -r; k <= r; ++k) {
        const xx = x + k * dx,
          yy = y + k * dy;
        if (xx >= 0 && yy >= 0 && xx < w && yy < h) m = Math.max(m, v[yy * w + xx]);
      }
      out[y * w + x] = m;
    }
  }
  return out;
}

function picture(w: number, h: number): ImageBuffer {
  const img = ImageBuffer.empty(w, h);
  for (let i = 0; i < w * h; ++i) {
    img.data[4 * i] = 0.6 - (0.3 * ((i * 7) % 11)) / 11;
    img.data[4 * i + 1] = 0.42 - (0.2 * ((i * 3) % 5)) / 5;
    img.data[4 * i + 2] = 0.33;
    img.data[4 * i + 3] = 1;
  }
  return img;
}

describe("portrait kernels on the page", () => {
  it("take windowed maxima along lines like a naive scan, and close small spots but not lines", () => {
    const w = 9,
      h = 6;
    const v = new Float32Array(w * h).map((_, i) => Math.fround(Math.sin(i * 12.9898) * 0.5));
    for (const r of [0, 1, 2, 3, 50]) {
      for (const [dx, dy] of [
        [1, 0],
        [0, 1],
        [1, 1],
        [1, -1],
      ]) {
        assert.deepEqual(
          directionalMax(v, w, h, r, dx, dy),
          naiveMax(v, w, h, r, dx, dy),
          `r=${r} ${dx},${dy}`,
        );
      }
    }
    const spot = new Float32Array(121).fill(0.8);
    spot[60] = 0.3;
    assert.ok(Math.abs(lineClosingDepth(spot, 11, 11, 2)[60] - 0.5) < 1e-6);
    const line = new Float32Array(121).fill(0.8);
    for (let y = 0; y < 11; ++y) line[y * 11 + 4] = 0.2;
    const d = lineClosingDepth(line, 11, 11, 3);
    for (let y = 0; y < 11; ++y) assert.ok(Math.abs(d[y * 11 + 4]) < 1e-6);
  });

  it("never call grey skin, and read missing area keys as 50, 40 and 25", () => {
    for (const g of [0, 0.3, 0.7, 1]) assert.equal(skinMask(g, g, g, 25, 60), 0);
    assert.equal(areaMask(10, 90, 100, 100, {}), 1);
    assert.equal(areaMask(50, 40, 100, 100, { area: 1 }), 1);
    assert.equal(areaMask(50, 80, 100, 100, { area: 1 }), 0);
  });

  it("leave pixels as they were at neutral settings", async () => {
    const img = picture(13, 9);
    const trip = (v: number) => Math.fround(toLinear(Math.min(1, Math.max(0, toGamma(v)))));
    const cases: Array<[string, Record<string, number>]> = [
      ["filter.teeth-whitening", { whiten: 0, brighten: 0 }],
      ["filter.skin-smoothing", { smoothing: 0, texture: 100 }],
      ["filter.blemish-removal", { amount: 0 }],
      ["filter.dark-circles", { amount: 0 }],
    ];
    for (const [id, values] of cases) {
      const out = await byId(id).process(img, values, {});
      for (let i = 0; i < out.data.length; ++i) {
        const want = i % 4 === 3 ? img.data[i] : trip(img.data[i]);
        assert.ok(Math.abs(out.data[i] - want) < 1e-6, `${id} at ${i}`);
      }
    }
  });

  it("give finite output in 0..1 for hostile pixels and values", async () => {
    const img = picture(11, 7);
    const specials = [NaN, Infinity, -Infinity, 1e30, -5, 3];
    for (let i = 0; i < img.data.length; i += 5) img.data[i] = specials[i % 6];
    for (const id of PORTRAIT_IDS) {
      for (const value of [Number.MAX_VALUE, -Number.MAX_VALUE, NaN, 0]) {
        const values: Record<string, number> = {};
        for (const key of Object.keys(byId(id).parameters)) values[key] = value;
        const out = await byId(id).process(img, values, {});
        assert.ok(
          out.data.every((x) => x >= 0 && x <= 1),
          `${id} ${value}`,
        );
      }
    }
  });
});

import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { FILTERS, ImageBuffer, toGamma, toLinear, type FilterDefinition } from "../../src/engine";
import { castRemoverGains } from "../../src/engine/filters/colour";
import { cornerFixAt, cornerFixGeometry, cornerReach } from "../../src/engine/filters/light";
import { robustChannelStats, weightedMeanColour } from "../../src/engine/stats";

const IDS = [
  "filter.center-focus",
  "filter.graduated-nd",
  "filter.corner-fix",
  "filter.graduated-color",
  "filter.split-tone",
  "filter.color-accent",
  "filter.cast-remover",
  "filter.cross-process",
  "filter.color-grading",
  "filter.green-harmony",
  "filter.sky-enhance",
  "filter.atmosphere",
  "filter.light-pollution",
  "filter.bw",
  "filter.sepia",
  "filter.duotone",
  "filter.old-photo",
];

const filter = (id: string): FilterDefinition => {
  const f = FILTERS.find((x) => x.id === id);
  assert.ok(f, id);
  return f;
};

const scene = (w: number, h: number): ImageBuffer => {
  const img = ImageBuffer.empty(w, h);
  for (let y = 0; y < h; ++y) {
    for (let x = 0; x < w; ++x) {
      const t = x / Math.max(w - 1, 1),
        s = y / Math.max(h - 1, 1);
      img.data.set(
        [0.5 + 0.45 * Math.sin(t * 11 + s * 3), 0.45 + 0.4 * Math.cos(t * 7 - s * 5), s < 0.3 ? 0.9 : 0.3, 1],
        4 * (y * w + x),
      );
    }
  }
  return img;
};

const inUnitRange = (img: ImageBuffer) => img.data.every((v) => Number.isFinite(v) && v >= 0 && v <= 1);

describe("light, colour, landscape and monochrome filters", () => {
  it("give finite output in 0..1 for hostile pixels, hostile parameters and thin pictures", async () => {
    const hostile = scene(12, 9);
    const bad = [NaN, Infinity, -Infinity, 3e38, -2, 7];
    for (let i = 0; i < hostile.data.length; i += 5) hostile.data[i] = bad[(i / 5) % bad.length];
    for (const id of IDS) {
      const f = filter(id);
      for (const img of [hostile, scene(1, 9), scene(9, 1), scene(1, 1)]) {
        assert.ok(inUnitRange(await f.process(img.clone(), f.validate({}), {})), id);
      }
      for (const key of Object.keys(f.parameters)) {
        for (const v of [NaN, Infinity, -Infinity, 1e308, -1e308]) {
          assert.ok(
            inUnitRange(await f.process(scene(8, 6), f.validate({ [key]: v }), {})),
            `${id} ${key}=${v}`,
          );
        }
      }
    }
  });

  it("stop with the cancellation text", async () => {
    for (const id of IDS) {
      const f = filter(id);
      await assert.rejects(
        async () => f.process(scene(6, 4), f.validate({}), { signal: { cancelled: true } }),
        { message: "Processing cancelled" },
        id,
      );
    }
  });

  it("keep grey pixels grey where they should", async () => {
    const grey = ImageBuffer.empty(4, 3);
    for (let i = 0; i < grey.data.length; i += 4) grey.data.set([0.2, 0.2, 0.2, 1], i);
    for (const id of ["filter.green-harmony", "filter.color-accent", "filter.bw", "filter.cast-remover"]) {
      const f = filter(id);
      const out = await f.process(grey.clone(), f.validate({}), {});
      for (let i = 0; i < out.data.length; i += 4) {
        assert.ok(Math.abs(out.data[i] - out.data[i + 2]) < 1e-6, id);
        if (id !== "filter.bw") assert.ok(Math.abs(out.data[i] - 0.2) < 1e-5, id);
      }
    }
  });

  it("cast remover keeps gain 1 for a channel whose mean is zero", () => {
    assert.deepEqual(castRemoverGains([2, 1, 0, 4], 1, 0), [0.5, 1, 1]);
    const noRed = ImageBuffer.empty(4, 2);
    for (let i = 0; i < noRed.data.length; i += 4) noRed.data.set([0, toLinear(0.6), toLinear(0.2), 1], i);
    const out = filter("filter.cast-remover").process(
      noRed,
      { strength: 100, keepWarmth: 0 },
      {},
    ) as ImageBuffer;
    assert.equal(out.data[0], 0);
    assert.ok(Math.abs(toGamma(out.data[1]) - 0.8 / 3) < 1e-6);
  });

  it("corner fix settings", () => {
    assert.equal(cornerReach(0, -100), 0.02);
    assert.equal(cornerReach(100, 100), 1.2);
    const s = cornerFixGeometry({ amount: 0, topRight: 100, reach: 0, feather: 70, cornerColor: 0 });
    // A one-pixel-wide picture: the right-hand corners sit at x = 1.
    assert.ok(Math.abs(cornerFixAt(1, 0, 1, 30, s)[0] - Math.pow(2, 1.5)) < 1e-12);
  });

  it("statistics fall back as the engine does", () => {
    const data = new Float32Array(6 * 4).fill(0.5);
    assert.deepEqual(weightedMeanColour(data, new Float32Array(6).fill(1)), [0.75, 0.8, 0.86]);
    const flat = ImageBuffer.empty(20, 10);
    flat.data.fill(0.3);
    const model = robustChannelStats(flat, new Float32Array(200), 0.5);
    assert.equal(model.length, 22);
    for (let k = 18; k < 21; ++k) assert.ok(Math.abs(model[k] - 0.3) < 1e-5);
  });
});

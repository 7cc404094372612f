import assert from "node:assert/strict";
import { describe, it } from "node:test";
import table from "../../../../lq-core/tests/restore/spot_numbers.json";
import {
  DEFRINGE_FILTER,
  DUST_FILTER,
  FILTERS,
  ImageBuffer,
  MAX_SPOTS,
  packSpot,
  spotKey,
  spotsOf,
  unpackSpot,
  WATER_REFLECTION_FILTER,
  type DustSpot,
} from "../../src/engine";

const flat = (w: number, h: number, v: number) => {
  const img = ImageBuffer.empty(w, h);
  for (let i = 0; i < img.data.length; i += 4) img.data.set([v, v, v, 1], i);
  return img;
};

// Multiplies every colour channel by 1 − depth · exp(−d² / 2σ²) around (cx, cy).
const dip = (img: ImageBuffer, cx: number, cy: number, sigma: number, depth: number) => {
  for (let y = 0; y < img.height; ++y) {
    for (let x = 0; x < img.width; ++x) {
      const d2 = (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2;
      for (let c = 0; c < 3; ++c)
        img.data[4 * (y * img.width + x) + c] *= 1 - depth * Math.exp(-d2 / (2 * sigma * sigma));
    }
  }
  return img;
};

const at = (img: ImageBuffer, x: number, y: number, c = 0) => img.data[4 * (y * img.width + x) + c];

const spotParams = (spots: DustSpot[], extra: Record<string, number> = {}) => {
  const params: Record<string, number> = { ...extra };
  spots.forEach((s, i) => {
    params[spotKey(i)] = packSpot(s);
  });
  return params;
};

describe("spot numbers", () => {
  it("pack and unpack the shared table as the engine does", () => {
    for (const c of table.pack)
      assert.equal(packSpot({ u: c.spot[0], v: c.spot[1], r: c.spot[2] }), c.number);
    for (const c of table.unpack) {
      const s = unpackSpot(c.number);
      if (c.spot === null) assert.equal(s, null, String(c.number));
      else assert.deepEqual(s, { u: c.spot[0], v: c.spot[1], r: c.spot[2] });
    }
    for (const bad of [NaN, Infinity, -Infinity, "5000", null, undefined])
      assert.equal(unpackSpot(bad), null);
  });

  it("walk spot0 … spot59 in key order, gaps and garbage skipped", () => {
    const params: Record<string, unknown> = {
      spot12: packSpot({ u: 0.12, v: 0.5, r: 0.01 }),
      spot7: packSpot({ u: 0.07, v: 0.5, r: 0.01 }),
      spot3: NaN,
      spot4: -1,
      spot5: 123000,
      spot60: packSpot({ u: 0.6, v: 0.5, r: 0.01 }),
      spot59: packSpot({ u: 0.59, v: 0.5, r: 0.01 }),
    };
    assert.deepEqual(
      spotsOf(params).map((s) => s.u),
      [0.07, 0.12, 0.59],
    );
    assert.equal(MAX_SPOTS, 60);
    assert.deepEqual(spotsOf({}), []);
  });
});

describe("dust removal", () => {
  it("heals the worked example's dip", () => {
    const img = dip(flat(64, 64, 0.5), 32, 32, 2, 0.1);
    const out = DUST_FILTER.process(img, spotParams([{ u: 0.5, v: 0.5, r: 0.09375 }]), {}) as ImageBuffer;
    for (let y = 0; y < 64; ++y) {
      for (let x = 0; x < 64; ++x) {
        if (Math.hypot(x + 0.5 - 32, y + 0.5 - 32) <= 9)
          assert.ok(Math.abs(at(out, x, y) - 0.5) <= 0.007, `${x},${y}`);
      }
    }
    assert.ok(Math.abs(at(out, 31, 31) - 0.493) < 0.001);
    assert.ok(Math.abs(at(img, 31, 31) - 0.453) < 0.0005); // the input stays as it was
  });

  it("leaves brighter spots, thin rings at corners and strength 0 alone", () => {
    const bright = dip(flat(64, 64, 0.5), 32, 32, 2, -0.2);
    const same = DUST_FILTER.process(bright, spotParams([{ u: 0.5, v: 0.5, r: 0.09375 }]), {}) as ImageBuffer;
    assert.deepEqual(same.data, bright.data);
    const corner = dip(flat(40, 40, 0.5), 0, 0, 1, 0.3);
    const kept = DUST_FILTER.process(corner, spotParams([{ u: 0, v: 0, r: 0.0001 }]), {}) as ImageBuffer;
    assert.deepEqual(kept.data, corner.data);
    const img = dip(flat(64, 64, 0.5), 32, 32, 2, 0.1);
    const none = DUST_FILTER.process(
      img,
      spotParams([{ u: 0.5, v: 0.5, r: 0.09375 }], { strength: 0 }),
      {},
    ) as ImageBuffer;
    assert.deepEqual(none.data, img.data);
  });

  it("limits the radius to 32 pixels", () => {
    const img = dip(flat(400, 100, 0.5), 200, 50, 30, 0.2);
    const out = DUST_FILTER.process(img, spotParams([{ u: 0.5, v: 0.5, r: 0.0999 }]), {}) as ImageBuffer;
    assert.equal(at(out, 200 + 62, 50), at(img, 200 + 62, 50));
    assert.notEqual(at(out, 200 + 20, 50), at(img, 200 + 20, 50));
  });
});

describe("water reflection", () => {
  const run = (img: ImageBuffer, values: Record<string, number>, signal = { cancelled: false }) =>
    WATER_REFLECTION_FILTER.process(img, values, { signal }) as ImageBuffer;

  it("changes nothing at position 100 and every row but the first at position 0", () => {
    const img = flat(30, 20, 0.5);
    assert.deepEqual(run(img, { position: 100, clear: 100 }).data, img.data);
    const all = run(img, { position: 0, clear: 100, feather: 0 });
    for (let y = 0; y < 20; ++y) assert.equal(at(all, 10, y) === 0.5, y === 0, `row ${y}`);
  });

  it("lifts the haze: grey 0.5 at clear 100 becomes (0.5 − 0.4) / 0.6", () => {
    const out = run(flat(80, 60, 0.5), { clear: 100, clarity: 0, saturation: 0, position: 20 });
    assert.ok(Math.abs(at(out, 40, 50) - 0.1 / 0.6) < 1e-6);
    // Clear 0 subtracts nothing; the brightness gain still applies.
    const brighter = run(flat(80, 60, 0.2), {
      clear: 0,
      clarity: 0,
      saturation: 0,
      position: 20,
      brightness: 100,
    });
    assert.ok(Math.abs(at(brighter, 40, 50) - 0.2 * Math.pow(2, 0.75)) < 1e-6);
  });

  it("stops between rows when cancelled and stays finite on tiny pictures", () => {
    assert.throws(() => run(flat(20, 20, 0.5), {}, { cancelled: true }), /Processing cancelled/);
    for (const [w, h] of [
      [1, 1],
      [1, 9],
      [9, 1],
    ]) {
      const out = run(flat(w, h, 0.9), {
        position: 0,
        clear: 100,
        clarity: 100,
        saturation: -100,
        brightness: 100,
      });
      assert.ok(out.data.every((v) => Number.isFinite(v)));
    }
  });
});

describe("restoration filters in the filter list", () => {
  it("define water reflection, dust removal and defringe, defringe as an identity", () => {
    const ids = FILTERS.map((f) => f.id);
    for (const f of [WATER_REFLECTION_FILTER, DUST_FILTER, DEFRINGE_FILTER])
      assert.ok(ids.includes(f.id), f.id);
    const img = flat(5, 4, 0.3);
    img.data[0] = 0.9;
    const out = FILTERS.find((f) => f.id === "filter.defringe")!.process(
      img,
      { purple: 100 },
      {},
    ) as ImageBuffer;
    assert.deepEqual(out.data, img.data);
    assert.notEqual(out, img);
  });
});

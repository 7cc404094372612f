import assert from "node:assert/strict";
import { describe, it } from "node:test";
import {
  detailBoostValues,
  effectRegistry,
  ImageBuffer,
  processStructure,
  structureDefaults,
  structureEffect,
  structureRadii,
  validateStructure,
} from "../../../src/engine";

function detailed(w: number, h: number): ImageBuffer {
  const img = ImageBuffer.empty(w, h);
  for (let y = 0; y < h; ++y) {
    for (let x = 0; x < w; ++x) {
      const v = Math.max(0, 0.05 + (0.6 * x) / w + ((((x / 7) | 0) + ((y / 11) | 0)) % 2 ? 0.12 : -0.04));
      img.data.set([v, v * 0.8, v * 0.6 + 0.02, 0.7], 4 * (y * w + x));
    }
  }
  return img;
}

describe("core.structure on the page", () => {
  it("has the effect record and registers right after core.basic", () => {
    assert.equal(structureEffect.id, "core.structure");
    assert.equal(structureEffect.name, "Structure");
    assert.equal(structureEffect.description, "Multi-scale local detail with tonal and halo protection.");
    assert.deepEqual(Object.keys(structureEffect.parameters), [
      "structure",
      "fineDetail",
      "mediumDetail",
      "largeDetail",
      "strength",
      "haloProtection",
      "highlightProtection",
      "shadowProtection",
    ]);
    assert.equal(structureEffect.parameters.haloProtection.label, "Halo Protection");
    assert.deepEqual(
      effectRegistry
        .list()
        .slice(0, 2)
        .map((e) => e.id),
      ["core.basic", "core.structure"],
    );
  });

  it("validates: not a number -> default, not finite -> 0, else 0..100", () => {
    const v = validateStructure({
      structure: "x",
      fineDetail: NaN,
      mediumDetail: Infinity,
      largeDetail: 150,
      strength: -3,
      haloProtection: 12.5,
    });
    assert.deepEqual(v, {
      ...structureDefaults,
      structure: 35,
      fineDetail: 0,
      mediumDetail: 0,
      largeDetail: 100,
      strength: 0,
      haloProtection: 12.5,
    });
    assert.deepEqual(validateStructure(null), structureDefaults);
  });

  it("uses the engine's radii, smaller in previews", () => {
    const cases: Array<[number, number[], number[]]> = [
      [1000, [1, 2, 8], [1, 2, 6]],
      [3000, [1, 5, 15], [1, 3, 11]],
      [6000, [2, 9, 30], [2, 6, 22]],
      [8000, [3, 10, 33], [2, 7, 24]],
    ];
    for (const [side, full, preview] of cases) {
      assert.deepEqual(structureRadii(side, false), full, `${side}`);
      assert.deepEqual(structureRadii(side, true), preview, `${side} preview`);
    }
  });

  it("leaves flat pictures, brightens the bright side of an edge, limits ratios", () => {
    const flat = ImageBuffer.empty(20, 10);
    for (let i = 0; i < flat.data.length; i += 4) flat.data.set([0.3, 0.3, 0.3, 1], i);
    const same = processStructure(flat, structureDefaults);
    for (let i = 0; i < same.data.length; ++i) assert.ok(Math.abs(same.data[i] - flat.data[i]) < 1e-6);

    const edge = ImageBuffer.empty(40, 4);
    for (let x = 0; x < 40; ++x)
      for (let y = 0; y < 4; ++y)
        edge.data.set(x < 20 ? [0.2, 0.2, 0.2, 1] : [0.5, 0.5, 0.5, 1], 4 * (y * 40 + x));
    const out = processStructure(edge, structureDefaults);
    assert.ok(out.data[4 * 19] < 0.2 && out.data[4 * 20] > 0.5);

    const zero = processStructure(detailed(30, 20), { ...structureDefaults, strength: 0 });
    const src = detailed(30, 20);
    for (let i = 0; i < zero.data.length; ++i) assert.ok(Math.abs(zero.data[i] - src.data[i]) < 1e-7);
  });

  it("renders previews differently and stops when cancelled", () => {
    const img = detailed(120, 90);
    const a = processStructure(img, structureDefaults, { mode: "final" });
    const b = processStructure(img, structureDefaults, { mode: "preview" });
    assert.notDeepEqual(a.data, b.data);
    assert.throws(() => processStructure(img, structureDefaults, { signal: { cancelled: true } }), {
      message: "Processing cancelled",
    });
  });

  it("derives the detail boost's settings", () => {
    assert.deepEqual(detailBoostValues({ amount: 50, fine: 50, haloProtection: 75 }), {
      structure: 55,
      fineDetail: 50,
      mediumDetail: 45,
      largeDetail: 22.5,
      strength: 75,
      haloProtection: 75,
      highlightProtection: 50,
      shadowProtection: 55,
    });
    assert.equal(detailBoostValues({ amount: 0, fine: 0, haloProtection: 10 }).haloProtection, 55);
  });
});

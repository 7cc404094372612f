import assert from "node:assert/strict";
import { describe, it } from "node:test";
import {
  aiDefaults,
  linearToSrgb,
  lumDefaults,
  lumWeight,
  maskAt,
  maskUse,
  readMask,
  samplePoints,
  shapeDefaults,
  srgbToLinear,
} from "../../src/engine";

describe("readMask", () => {
  it("reads the older single shape and lets any component name switch it off", () => {
    const m = readMask({ maskType: 1 })!;
    assert.deepEqual(
      [m.kind, m.useEllipse, m.x, m.y, m.w, m.h, m.feather],
      [1, true, 0.5, 0.5, 0.3, 0.3, 0.5],
    );
    assert.equal(readMask({ maskType: 1, maskUseLum: 0 }), null);
    assert.equal(readMask({ maskType: 2.4 })!.kind, 2);
    assert.equal(readMask({}), null);
    assert.equal(readMask(null), null);
  });

  it("converts values like numbers: booleans, null and numeric texts", () => {
    const m = readMask({
      maskUseEllipse: true,
      maskX: "25",
      maskY: null,
      maskW: "wide",
      maskInvert: false,
      maskAngle: NaN,
    })!;
    assert.deepEqual([m.x, m.y, m.w, m.invert, m.angle], [0.25, 0, 0.3, false, 0]);
    assert.deepEqual(maskUse({ maskUseEllipse: 1, maskUseLum: "1" }), {
      ellipse: true,
      gradient: false,
      points: false,
      ai: false,
      lum: true,
    });
    assert.deepEqual(maskUse({ exposure: 1 }), {
      ellipse: false,
      gradient: false,
      points: false,
      ai: false,
      lum: false,
    });
  });

  it("orders the band, keeps AI kinds within 1..22 and reads point slots", () => {
    const m = readMask({
      maskUseAi: 1,
      maskAiKind: 40,
      maskLumLo: 80,
      maskLumHi: 20,
      maskP3On: 1,
      maskP3S: 0,
      maskP3Neg: 1,
    })!;
    assert.deepEqual([m.aiKind, m.lumLo, m.lumHi], [22, 0.2, 0.8]);
    assert.deepEqual(m.points, [{ x: 0.5, y: 0.5, size: 0.005, minus: true }]);
  });
});

describe("maskAt and lumWeight", () => {
  it("gives AI regions no weight on the page", () => {
    for (const kind of [1, 2, 12, 22]) {
      assert.equal(maskAt(3, 3, 10, 10, readMask({ maskUseAi: 1, maskAiKind: kind })!), 0);
      assert.equal(maskAt(3, 3, 10, 10, readMask({ maskUseAi: 1, maskAiKind: kind, maskInvert: 1 })!), 1);
    }
  });

  it("weighs ellipses, gradients and points as the engine does", () => {
    const ellipse = readMask({ maskUseEllipse: 1, maskFeather: 0 })!;
    assert.equal(maskAt(50, 50, 101, 101, ellipse), 1);
    assert.equal(maskAt(0, 0, 101, 101, ellipse), 0);
    const gradient = readMask({ maskUseGradient: 1, maskX1: 50, maskY1: 50, maskX2: 50, maskY2: 50 })!;
    assert.equal(maskAt(7, 2, 11, 11, gradient), 1); // coinciding ends: t = 0 everywhere
    // Points on, no slot on: nothing is selected.
    assert.equal(maskAt(5, 5, 11, 11, readMask({ maskUsePoints: 1 })!), 0);
    // Only a negative point: everything but the picked colour near it.
    const minus = readMask({ maskUsePoints: 1, maskP0On: 1, maskP0Neg: 1, maskP0S: 50 })!;
    const grey = [0.2, 0.2, 0.2];
    assert.equal(maskAt(5, 5, 11, 11, minus, grey, [0.2, 0.2, 0.2]), 0);
    assert.equal(maskAt(5, 5, 11, 11, minus, grey, [1, 0, 0]), 1);
  });

  it("selects the luminance band with its soft edges", () => {
    const m = readMask({ maskUseLum: 1, ...lumDefaults() })!;
    const at = (encoded: number) => {
      const v = srgbToLinear(encoded);
      return lumWeight(m, v, v, v);
    };
    assert.equal(at(1), 1);
    assert.equal(at(0.4), 0);
    assert.equal(at(0.47), 0);
    assert.ok(at(0.5) > 0 && at(0.6) < 1);
    assert.ok(Math.abs(at(0.632) - 1) < 1e-9);
    assert.equal(lumWeight(readMask({ maskUseEllipse: 1 }), 0, 0, 0), 1);
    assert.ok(Math.abs(linearToSrgb(srgbToLinear(0.475)) - 0.475) < 1e-12);
  });
});

describe("samplePoints and defaults", () => {
  it("averages a square of radius 1 on a 200 x 100 image", () => {
    const w = 200,
      h = 100;
    const px = new Float32Array(w * h * 4);
    for (let y = 48; y <= 52; ++y) for (let x = 98; x <= 102; ++x) px.set([1, 0.5, 0.25, 1], 4 * (y * w + x));
    px.set([0, 0, 0, 1], 4 * (50 * w + 100)); // the centre pixel (round(0.5 * 199), round(0.5 * 99))
    const m = readMask({ maskUsePoints: 1, maskP0On: 1 })!;
    assert.deepEqual(
      samplePoints(px, w, h, m).map((v) => +v.toFixed(6)),
      [+(8 / 9).toFixed(6), +(4 / 9).toFixed(6), +(2 / 9).toFixed(6)],
    );
  });

  it("writes the defaults the engine reads for absent values", () => {
    assert.deepEqual(shapeDefaults(1), {
      maskX: 50,
      maskY: 50,
      maskW: 30,
      maskH: 30,
      maskAngle: 0,
      maskFeather: 50,
    });
    assert.deepEqual(shapeDefaults(7), shapeDefaults(2));
    assert.deepEqual(shapeDefaults(3), { maskRange: 40 });
    assert.deepEqual(aiDefaults(), {
      maskAiKind: 1,
      maskDepthNear: 100,
      maskDepthFar: 60,
      maskDepthSoft: 20,
    });
    const withDefaults = readMask({ maskUseEllipse: 1, ...shapeDefaults(1) });
    assert.deepEqual(withDefaults, readMask({ maskUseEllipse: 1 }));
  });
});

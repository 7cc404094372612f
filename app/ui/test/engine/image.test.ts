import assert from "node:assert/strict";
import { describe, it } from "node:test";
import {
  decomposeLuminance,
  fastBlurPlane,
  gaussianBlurPlane,
  gaussianKernel,
  highlightProtection,
  ImageBuffer,
  linearToRgba8Srgb,
  linearToSrgb,
  rgba8SrgbToLinear,
  shadowProtection,
  softLimit,
  srgbToLinear,
  tanhFast,
  toGamma,
  toGammaFast,
  toLinear,
  toLinearFast,
} from "../../src/engine";

describe("ImageBuffer", () => {
  it("refuses bad sizes and lengths with range errors", () => {
    const data = new Float32Array(8);
    for (const [w, h] of [
      [2.5, 1],
      [0, 2],
      [-2, -1],
      [NaN, 1],
      [2, Infinity],
    ]) {
      assert.throws(() => new ImageBuffer({ width: w, height: h, data }), {
        name: "RangeError",
        message: "Image dimensions must be positive integers.",
      });
    }
    assert.throws(() => new ImageBuffer({ width: 2, height: 2, data }), {
      name: "RangeError",
      message: "Expected 16 RGBA values; received 8.",
    });
    assert.throws(
      () => new ImageBuffer({ width: 1, height: 1, data: [1, 2, 3, 4] as unknown as Float32Array }),
      { name: "RangeError" },
    );
    assert.throws(() => ImageBuffer.empty(1e6, -1), {
      message: "Image dimensions must be positive integers.",
    });
  });

  it("sanitises every component to 0..1 with non-finite values as 0, and clones as linear", () => {
    const img = new ImageBuffer({
      width: 2,
      height: 1,
      colorSpace: "display-p3",
      data: new Float32Array([NaN, 2, -1, Infinity, 0.5, -Infinity, 1, 1.5]),
    });
    const copy = img.clone();
    assert.equal(copy.colorSpace, "srgb-linear");
    assert.deepEqual([...img.sanitize().data], [0, 1, 0, 0, 0.5, 0, 1, 1]);
    assert.equal(copy.data[1], 2);
  });
});

describe("colour conversions", () => {
  it("clamps and treats non-finite input as 0", () => {
    assert.equal(srgbToLinear(NaN), 0);
    assert.equal(srgbToLinear(2), 1);
    assert.equal(linearToSrgb(-1), 0);
    assert.ok(Math.abs(srgbToLinear(linearToSrgb(0.2)) - 0.2) < 1e-12);
  });

  it("reads 8-bit pixels with 3 and 4 channels, short arrays reading 0 and opaque", () => {
    const rgb = rgba8SrgbToLinear(new Uint8Array([255, 0, 128]), 2, 1, 3);
    assert.deepEqual([...rgb.data.slice(0, 4)], [1, 0, Math.fround(srgbToLinear(128 / 255)), 1]);
    assert.deepEqual([...rgb.data.slice(4)], [0, 0, 0, 1]);
    const rgba = rgba8SrgbToLinear([0, 0, 0, 51, 9], 2, 1, 4);
    assert.deepEqual([rgba.data[3], rgba.data[7]], [Math.fround(0.2), 1]);
  });

  it("encodes for display through the 4096-entry table", () => {
    const img = new ImageBuffer({
      width: 2,
      height: 1,
      data: new Float32Array([0, 1, NaN, 0.3, 0.5, 2, -1, 0]),
    });
    const bytes = linearToRgba8Srgb(img);
    const expect = Math.round(255 * linearToSrgb(Math.round(4095 * 0.5) / 4095));
    assert.deepEqual([...bytes], [0, 255, 0, 255, expect, 255, 0, 255]);
  });

  it("gamma tables agree with the exact powers", () => {
    for (let i = 0; i <= 2000; ++i) {
      const v = (i / 2000) ** 3;
      assert.ok(Math.abs(toGammaFast(v) - toGamma(v)) < (v >= 1e-4 ? 5e-8 : 1e-5), `encode ${v}`);
      assert.ok(Math.abs(toLinearFast(v) - toLinear(v)) < 5e-8, `decode ${v}`);
    }
    assert.deepEqual(
      [toGammaFast(-1), toGammaFast(NaN), toGammaFast(1), toLinearFast(1), toGammaFast(4)],
      [0, 0, 1, 1, toGamma(4)],
    );
  });
});

describe("blurs", () => {
  const plane = Float32Array.from({ length: 7 * 5 }, (_, i) => (i * 37) % 11);

  it("check the plane length and copy when the radius rounds to nothing", () => {
    for (const blur of [fastBlurPlane, gaussianBlurPlane]) {
      assert.throws(() => blur(new Float32Array(5), 2, 2, 3), {
        name: "RangeError",
        message: "Plane dimensions do not match buffer length.",
      });
    }
    const copy = fastBlurPlane(plane, 7, 5, 0.9);
    assert.deepEqual(copy, plane);
    assert.notEqual(copy, plane);
    assert.deepEqual(gaussianBlurPlane(plane, 7, 5, -1), plane);
    assert.deepEqual(fastBlurPlane(plane, 7, 5, NaN), plane);
  });

  it("box blur: three clamped passes each way, equal to the separable reference", () => {
    const r = 1; // radius 1 -> round(0.5) = 1
    const pass = (line: number[]) =>
      line.map((_, i) => {
        let s = 0;
        for (let k = i - r; k <= i + r; ++k) s += line[Math.min(Math.max(k, 0), line.length - 1)];
        return s / (2 * r + 1);
      });
    const rows: number[][] = [];
    for (let y = 0; y < 5; ++y) rows.push(pass(pass(pass([...plane.slice(y * 7, y * 7 + 7)]))));
    const out = new Array(35);
    for (let x = 0; x < 7; ++x) {
      const col = pass(pass(pass(rows.map((row) => row[x]))));
      col.forEach((v, y) => {
        out[y * 7 + x] = v;
      });
    }
    const got = fastBlurPlane(plane, 7, 5, 1);
    got.forEach((v, i) => assert.ok(Math.abs(v - out[i]) < 1e-5));
    // A constant plane stays constant whatever the radius.
    assert.ok(fastBlurPlane(new Float32Array(35).fill(0.25), 7, 5, 40).every((v) => v === 0.25));
  });

  it("Gaussian kernel sizes and cancellation", () => {
    assert.equal(gaussianKernel(0.3).length, 3);
    assert.equal(gaussianKernel(500).length, 257);
    const sum = gaussianKernel(6).reduce((a, b) => a + b, 0);
    assert.ok(Math.abs(sum - 1) < 1e-6);
    assert.throws(() => gaussianBlurPlane(plane, 7, 5, 2, { cancelled: true }), {
      message: "Processing cancelled",
    });
    assert.throws(() => fastBlurPlane(plane, 7, 5, 4, { cancelled: true }), {
      message: "Processing cancelled",
    });
  });

  it("splits the luminance into bands that add up again", () => {
    const img = ImageBuffer.empty(9, 6);
    img.data.forEach((_, i) => {
      img.data[i] = ((i * 13) % 17) / 17;
    });
    const d = decomposeLuminance(img, [1, 3, 6]);
    for (let i = 0; i < 54; ++i) {
      const total = d.fine[i] + d.medium[i] + d.large[i] + d.base[i];
      assert.ok(Math.abs(total - d.luminance[i]) < 1e-6);
    }
  });
});

describe("tone helpers", () => {
  it("protect highlights and shadows and limit softly", () => {
    assert.equal(highlightProtection(1, 1), 0);
    assert.equal(highlightProtection(0.5, 1), 1);
    assert.equal(shadowProtection(0, 0.5), 0.5);
    assert.equal(highlightProtection(1, 7), 0);
    assert.ok(Math.abs(softLimit(5, 0) - 1e-6) < 1e-12);
    assert.ok(Math.abs(softLimit(-5, 0) + 1e-6) < 1e-12);
  });

  it("takes tanh from its table within 1e-9, odd, and exact at the ends", () => {
    for (let k = 0; k <= 40000; ++k) {
      const x = -20 + k * 0.001 + 1e-7 * Math.sin(k);
      assert.ok(Math.abs(tanhFast(x) - Math.tanh(x)) < 1e-9, `tanh ${x}`);
      assert.equal(tanhFast(-x), -tanhFast(x));
    }
    assert.deepEqual([tanhFast(0), tanhFast(19), tanhFast(-Infinity), tanhFast(1e300)], [0, 1, -1, 1]);
    assert.ok(Number.isNaN(tanhFast(NaN)));
    assert.ok(Math.abs(softLimit(0.3, 0.15) - 0.15 * Math.tanh(2)) < 1e-10);
  });
});

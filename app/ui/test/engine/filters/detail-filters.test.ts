import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { fastBlurPlane, FILTER_KERNELS, ImageBuffer, FILTERS } from "../../../src/engine";
import { guardMean, guidedFilter } from "../../../src/engine/filters/guided";
import { noiseLevel } from "../../../src/engine/filters/noise";
import { proContrastLevels } from "../../../src/engine/filters/contrast";

const W = 40,
  H = 30;

function pattern(phase: number): Float32Array {
  const v = new Float32Array(W * H);
  for (let y = 0; y < H; ++y) {
    for (let x = 0; x < W; ++x)
      v[y * W + x] = (x < W / 2 ? 0.2 : 0.8) + 0.1 * Math.sin(phase + 0.7 * x + 1.3 * y);
  }
  return v;
}

function texture(w = 24, h = 18): ImageBuffer {
  const img = ImageBuffer.empty(w, h);
  for (let y = 0; y < h; ++y) {
    for (let x = 0; x < w; ++x) {
      img.data.set(
        [
          0.45 + 0.4 * Math.sin(0.37 * x + 0.11 * y),
          0.4 + 0.35 * Math.cos(0.23 * x - 0.31 * y),
          0.05 + (0.9 * ((x * 7 + y * 13) % 17)) / 16,
          1,
        ],
        4 * (y * w + x),
      );
    }
  }
  return img;
}

const maxDiff = (a: ArrayLike<number>, b: ArrayLike<number>) => {
  let d = 0;
  for (let i = 0; i < a.length; ++i) d = Math.max(d, Math.abs(a[i] - b[i]));
  return d;
};

const kernel = (id: string) => {
  const k = FILTER_KERNELS.get(id);
  assert.ok(k, id);
  return async (img: ImageBuffer, values: Record<string, number>) => k(img, values, {});
};

describe("guided filter and halo guard", () => {
  it("a constant guide gives the twice-blurred input", () => {
    const input = pattern(1);
    const out = guidedFilter(new Float32Array(W * H).fill(0.4), input, W, H, 5, 0.0004);
    const twice = fastBlurPlane(fastBlurPlane(input, W, H, 5), W, H, 5);
    assert.ok(maxDiff(out, twice) < 1e-6);
  });

  it("follows the input with a tiny epsilon and the blur with a large one", () => {
    const input = pattern(0.5);
    const twice = fastBlurPlane(fastBlurPlane(input, W, H, 6), W, H, 6);
    assert.ok(maxDiff(guidedFilter(input, input, W, H, 6, 1e-7), input) < 0.01);
    assert.ok(maxDiff(guidedFilter(input, input, W, H, 6, 1e4), twice) < 1e-4);
  });

  it("returns the base itself without a guard and blends toward the guided luma", () => {
    const luma = pattern(0.3);
    const base = fastBlurPlane(luma, W, H, 8);
    assert.equal(guardMean(luma, base, W, H, 8, 0), base);
    assert.equal(guardMean(luma, base, W, H, 8, -1), base);
    const guided = guidedFilter(luma, luma, W, H, 8, 0.0225);
    assert.ok(maxDiff(guardMean(luma, base, W, H, 8, 1), guided) < 1e-6);
    const half = guardMean(luma, base, W, H, 8, 0.5);
    for (let i = 0; i < half.length; ++i) assert.ok(Math.abs(half[i] - 0.5 * (base[i] + guided[i])) < 1e-6);
  });

  it("stops with the cancellation text", () => {
    const p = pattern(0);
    assert.throws(() => guidedFilter(p, p, W, H, 4, 0.01, { cancelled: true }), {
      message: "Processing cancelled",
    });
  });
});

describe("noise level and pro-contrast levels", () => {
  it("reads the median of every third difference", () => {
    const zero = new Float32Array(600);
    const x = new Float32Array(600).map((_, i) => (i % 3 ? 0.09 : (i / 3) % 2 ? 0.03 : 0.01));
    assert.equal(noiseLevel(zero, zero), 0.002);
    assert.equal(noiseLevel(new Float32Array(600).fill(0.3), zero), 0.08);
    assert.ok(Math.abs(noiseLevel(x, zero) - ((1.4826 * 1.6 * 51.5) / 512) * 0.1) < 1e-9);
  });

  it("takes black and white points from the histogram and keeps absent channels' gains", () => {
    const bins = new Uint32Array(256);
    bins[100] = 10;
    const one = proContrastLevels([4, 5, 6, 10], bins, 1);
    assert.equal(one.lo, 100 / 255);
    assert.equal(one.hi, 100 / 255 + 0.05);
    assert.deepEqual(proContrastLevels([0, 5, 6, 10], bins, 0.5).gain[0], 1);
    const none = proContrastLevels([1, 1, 1, 1], [], 1);
    assert.equal(none.lo, 1);
    assert.equal(none.hi, 1.05);
  });
});

describe("detail filters", () => {
  it("read fractional and missing choices as truncated numbers", async () => {
    const img = texture();
    const tonal = kernel("filter.tonal-contrast");
    const base = { highlights: 30, midtones: 30, shadows: 30, saturation: 0 };
    assert.deepEqual(
      (await tonal(img, { ...base, type: 1.9 })).data,
      (await tonal(img, { ...base, type: 1 })).data,
    );
    assert.deepEqual(
      (await tonal(img, { ...base, type: NaN })).data,
      (await tonal(img, { ...base, type: 0 })).data,
    );
    const extractor = kernel("filter.detail-extractor");
    const ex = {
      extract: 60,
      contrast: 0,
      saturation: 0,
      radius: 1,
      shadows: 0,
      highlights: 0,
      haloGuard: 0,
    };
    const keep = (await extractor(img, { ...ex, look: 1 })).data;
    assert.deepEqual((await extractor(img, { ...ex, look: 0.5 })).data, keep);
    assert.notDeepEqual((await extractor(img, { ...ex, look: 0.4 })).data, keep);
  });

  it("give finite output in 0..1 for hostile pixels and values", async () => {
    const img = texture();
    const hostile = [NaN, Infinity, -Infinity, 1e30, -5, 3];
    for (let i = 0; i < img.data.length; i += 7) img.data[i] = hostile[(i / 7) % hostile.length];
    const ids = [
      "filter.local-contrast",
      "filter.sharpen",
      "filter.noise-reduction",
      "filter.pro-contrast",
      "filter.tonal-contrast",
      "filter.bring-out-details",
      "filter.detail-extractor",
      "filter.soft-focus",
    ];
    for (const id of ids) {
      const effect = FILTERS.find((f) => f.id === id)!;
      for (const v of [NaN, Infinity, -Infinity, 1e300, -1e300, 0.5]) {
        const values: Record<string, number> = {};
        for (const key of Object.keys(effect.parameters)) values[key] = v;
        const out = await effect.process(img.clone(), values, {});
        for (const x of out.data) assert.ok(Number.isFinite(x) && x >= 0 && x <= 1, `${id} ${v}`);
      }
    }
  });
});

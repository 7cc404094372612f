// Page kernels of the skin filter family (skin smoothing, even skin, face brighten, skin tone,
// skin softener) and background blur, by filter id.
import { fastBlurPlane } from "../blur";
import type { CancelSignal } from "../cancel";
import type { ImageBuffer } from "../image-buffer";
import { smoothstep } from "../math";
import { clamp, hueColor, hueDistance, hueSat, luma, mapGamma, type FilterKernels } from "./kit";
import { areaMask, gammaPlane, skinMask, weightedBlur } from "./portrait-kit";

const long = (image: ImageBuffer): number => Math.max(image.width, image.height);

function skinAreaPlane(image: ImageBuffer, values: Record<string, number>): Float32Array {
  const { width, height } = image;
  const range = values.skinRange ?? 30;
  const out = new Float32Array(width * height);
  const plane = [gammaPlane(image, 0), gammaPlane(image, 1), gammaPlane(image, 2)];
  for (let i = 0; i < out.length; ++i) {
    const x = i % width,
      y = (i - x) / width;
    out[i] =
      skinMask(plane[0][i], plane[1][i], plane[2][i], 25, range) * areaMask(x, y, width, height, values);
  }
  return out;
}

function blurredChannels(image: ImageBuffer, radius: number, signal?: CancelSignal | null) {
  return [0, 1, 2].map((c) => fastBlurPlane(gammaPlane(image, c), image.width, image.height, radius, signal));
}

export const kernels: FilterKernels = {
  "filter.skin-smoothing": (image, v, ctx) => {
    const { width: w, height: h } = image;
    const S = Math.max(1, long(image) / 3000);
    const rf = Math.max(1, 1.2 * S),
      rl = Math.max(3, S * (4 + (22 * (v.size ?? 0)) / 100));
    const m = skinAreaPlane(image, v);
    const fine: Float32Array[] = [],
      low: Float32Array[] = [];
    for (let c = 0; c < 3; ++c) {
      const g = gammaPlane(image, c);
      fine.push(weightedBlur(g, m, w, h, rf, ctx?.signal));
      low.push(weightedBlur(g, m, w, h, rl, ctx?.signal));
    }
    const s = (v.smoothing ?? 0) / 100,
      t = (v.texture ?? 0) / 100;
    return mapGamma(image, ctx, (e, _x, _y, i) => {
      const k = m[i];
      if (k <= 0.001) return e;
      for (let c = 0; c < 3; ++c) {
        const f = fine[c][i],
          l = low[c][i];
        e[c] = e[c] + (l + (f - l) * (1 - 0.95 * s) + (e[c] - f) * (0.35 + 0.65 * t) - e[c]) * k;
      }
      return e;
    });
  },

  "filter.even-skin": (image, v, ctx) => {
    const { width: w, height: h } = image;
    const m = skinAreaPlane(image, v);
    const r = Math.max(4, 0.012 * long(image));
    const avg = [0, 1, 2].map((c) => weightedBlur(gammaPlane(image, c), m, w, h, r, ctx?.signal));
    const ev = (v.evenness ?? 0) / 100,
      red = (v.redness ?? 0) / 100;
    const C = hueColor(26),
      Cl = luma(C[0], C[1], C[2]);
    return mapGamma(image, ctx, (e, _x, _y, i) => {
      const k0 = m[i];
      if (k0 <= 0.001) return e;
      const a = [avg[0][i], avg[1][i], avg[2][i]];
      const p = luma(e[0], e[1], e[2]);
      const wl = Math.max(0.0001, luma(a[0], a[1], a[2]));
      const y = [0, 1, 2].map((c) => e[c] + ((a[c] / wl) * p - e[c]) * ev * k0);
      const { hue, sat } = hueSat(y[0], y[1], y[2]);
      const q = (1 - smoothstep(8, 22, hueDistance(hue, 2))) * sat;
      const k = red * q * k0;
      if (k > 0) {
        const n = luma(y[0], y[1], y[2]);
        for (let c = 0; c < 3; ++c) y[c] = y[c] + (n + (C[c] - Cl) * sat * 0.9 - y[c]) * k * 0.6;
      }
      return y;
    });
  },

  "filter.face-brighten": (image, v, ctx) => {
    const { width: w, height: h } = image;
    const o = Math.pow(2, (0.7 * (v.brightness ?? 0)) / 100);
    const warmth = (v.warmth ?? 0) / 100,
      rad = (v.radiance ?? 0) / 100,
      range = v.skinRange ?? 30;
    return mapGamma(image, ctx, (e, x, y) => {
      const m = skinMask(e[0], e[1], e[2], 25, range) * areaMask(x, y, w, h, v);
      if (m <= 0.001) return e;
      const u = luma(e[0], e[1], e[2]);
      const t = u > 0.0001 ? Math.min(1, 1 - Math.pow(1 - Math.min(u, 1), o)) / u : 1;
      const f = 4 * rad * u * (1 - u) * 0.12;
      const p = [e[0] * t + f + 0.035 * warmth, e[1] * t + f + 0.01 * warmth, e[2] * t + f - 0.03 * warmth];
      return [0, 1, 2].map((c) => e[c] + (p[c] - e[c]) * m);
    });
  },

  "filter.skin-tone": (image, v, ctx) => {
    const bc = blurredChannels(image, Math.max(2, 0.006 * long(image)), ctx?.signal);
    const c0 = (v.brighten ?? 0) / 100,
      u = (v.fair ?? 0) / 100,
      d = (v.undertone ?? 0) / 100,
      h = (v.glow ?? 0) / 100;
    const tint =
      d >= 0 ? [1 + 0.06 * d, 1 - 0.035 * d, 1 + 0.015 * d] : [1 - 0.03 * d, 1 - 0.015 * d, 1 + 0.07 * d];
    return mapGamma(image, ctx, (e, _x, _y, i) => {
      const p = luma(e[0], e[1], e[2]);
      let m = 1 - Math.pow(1 - clamp(p), 1 + 1.1 * c0);
      m = clamp(m + 0.07 * u * (1 - m));
      const g = p > 0.0001 ? m / p : 1;
      let out = [0, 1, 2].map((c) => e[c] * g * tint[c]);
      const b = luma(out[0], out[1], out[2]);
      const k = b > 0.0001 ? m / b : 1;
      out = out.map((x) => m + (x * k - m) * (1 - 0.35 * u));
      if (h > 0) out = out.map((x, c) => 1 - (1 - clamp(x)) * (1 - bc[c][i] * h * 0.35));
      return out;
    });
  },

  "filter.skin-softener": (image, v, ctx) => {
    const r = Math.max(2, (0.002 + (0.008 * (v.size ?? 0)) / 100) * long(image));
    const bc = blurredChannels(image, r, ctx?.signal);
    const a = (v.amount ?? 0) / 100,
      hc = v.hueCenter ?? 0;
    return mapGamma(image, ctx, (e, _x, _y, i) => {
      const { hue, sat } = hueSat(e[0], e[1], e[2]);
      const l = luma(e[0], e[1], e[2]);
      const wt =
        (1 - smoothstep(18, 40, hueDistance(hue, hc))) *
        smoothstep(0.08, 0.2, sat) *
        (1 - smoothstep(0.75, 0.95, sat)) *
        smoothstep(0.15, 0.35, l) *
        0.85 *
        a;
      for (let c = 0; c < 3; ++c) e[c] = e[c] + (bc[c][i] - e[c]) * wt;
      return e;
    });
  },

  // The page has no AI maps: the plain blur of each channel.
  "filter.background-blur": (image, v, ctx) => {
    const r = Math.max(2, (0.003 + (0.03 * (v.amount ?? 0)) / 100) * long(image));
    const bc = blurredChannels(image, r, ctx?.signal);
    const bk = (v.bokeh ?? 0) / 100;
    return mapGamma(image, ctx, (e, _x, _y, i) => {
      const d = [bc[0][i], bc[1][i], bc[2][i]];
      const hh = 1 + 0.6 * bk * smoothstep(0.6, 1, luma(d[0], d[1], d[2]));
      return d.map((x) => x * hh);
    });
  },
};

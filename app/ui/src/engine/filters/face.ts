// Page kernels of the face filter family (blemish removal, dark circles, teeth and eye whitening,
// lip colour, makeup), by filter id. The page has no AI maps: blemish removal guards nothing and
// sizes its spots by the picture, dark circles take the lightest local average as reference.
import { fastBlurPlane } from "../blur";
import type { ImageBuffer } from "../image-buffer";
import { smoothstep } from "../math";
import { clamp, hueColor, hueDistance, hueSat, luma, mapGamma, type FilterKernels } from "./kit";
import { directionalMax, gammaPlane, lineClosingDepth, weightedBlur } from "./portrait-kit";

const long = (image: ImageBuffer): number => Math.max(image.width, image.height);

export const kernels: FilterKernels = {
  "filter.blemish-removal": (image, v, ctx) => {
    const { width: w, height: h } = image;
    const n = w * h;
    const c = Math.max(1, Math.round(long(image) * (0.001 + (0.006 * (v.size ?? 0)) / 100)));
    const g = [gammaPlane(image, 0), gammaPlane(image, 1), gammaPlane(image, 2)];
    const p = new Float32Array(n),
      q = new Float32Array(n);
    for (let i = 0; i < n; ++i) {
      p[i] = luma(g[0][i], g[1][i], g[2][i]);
      q[i] = -(g[0][i] - (g[1][i] + g[2][i]) / 2);
    }
    const dl = lineClosingDepth(p, w, h, c),
      dr = lineClosingDepth(q, w, h, c);
    const t = (1 - (v.sensitivity ?? 0) / 100) * 0.04 + 0.02;
    const s = new Float32Array(n);
    for (let i = 0; i < n; ++i) s[i] = smoothstep(t, 2 * t, Math.max(dl[i], 0.6 * dr[i]));
    const bs = fastBlurPlane(s, w, h, Math.max(1, 0.5 * c), ctx?.signal);
    const m = new Float32Array(n),
      heal = new Float32Array(n);
    for (let i = 0; i < n; ++i) {
      m[i] = Math.max(s[i], Math.min(1, 2.5 * bs[i]));
      heal[i] = 1 - m[i];
    }
    const rh = Math.max(2, 1.5 * c);
    const healed = g.map((plane) => weightedBlur(plane, heal, w, h, rh, ctx?.signal));
    const a = (v.amount ?? 0) / 100;
    return mapGamma(image, ctx, (e, _x, _y, i) => {
      const o = m[i] * a;
      if (o > 0) for (let k = 0; k < 3; ++k) e[k] = e[k] + (healed[k][i] - e[k]) * o;
      return e;
    });
  },

  "filter.dark-circles": (image, v, ctx) => {
    const { width: w, height: h } = image;
    const n = w * h;
    const c = Math.max(2, 0.006 * long(image));
    const fine: Float32Array[] = [],
      wide: Float32Array[] = [];
    for (let k = 0; k < 3; ++k) {
      const g = gammaPlane(image, k);
      fine.push(fastBlurPlane(g, w, h, c, ctx?.signal));
      wide.push(fastBlurPlane(g, w, h, 3 * c, ctx?.signal));
    }
    const u = new Float32Array(n);
    for (let i = 0; i < n; ++i) u[i] = luma(fine[0][i], fine[1][i], fine[2][i]);
    const p = Math.max(1, Math.round(3 * c));
    const mx = fastBlurPlane(
      directionalMax(directionalMax(u, w, h, p, 1, 0), w, h, p, 0, 1),
      w,
      h,
      c,
      ctx?.signal,
    );
    const amount = (v.amount ?? 0) / 100,
      colour = (v.color ?? 0) / 100;
    return mapGamma(image, ctx, (e, _x, _y, i) => {
      const ref = [wide[0][i], wide[1][i], wide[2][i]];
      const lift = Math.min(Math.max(0.95 * Math.min(mx[i], 1.6 * u[i] + 0.02) - u[i], 0), 0.25);
      const k = Math.max(luma(ref[0], ref[1], ref[2]), 0.0001);
      const d = (u[i] + lift) / k;
      for (let ch = 0; ch < 3; ++ch)
        e[ch] = e[ch] + amount * (lift + colour * ((ref[ch] - k) * d - (fine[ch][i] - u[i])));
      return e;
    });
  },

  "filter.teeth-whitening": (image, v, ctx) => {
    const w = (v.whiten ?? 0) / 100,
      b = (v.brighten ?? 0) / 100;
    return mapGamma(image, ctx, (e) => {
      const { hue, sat } = hueSat(e[0], e[1], e[2]);
      const yellow = (1 - smoothstep(25, 45, hueDistance(hue, 50))) * (1 - smoothstep(0.55, 0.85, sat));
      const l = luma(e[0], e[1], e[2]);
      const k = 1 - 0.85 * w * yellow;
      const u = clamp(l + 0.18 * b * (1 - l) * smoothstep(0.15, 0.5, l));
      return e.map((x) => clamp(u + (x - l) * k));
    });
  },

  "filter.eye-whitening": (image, v, ctx) => {
    const w = (v.whiten ?? 0) / 100,
      b = (v.brighten ?? 0) / 100;
    return mapGamma(image, ctx, (e) => {
      const { hue, sat } = hueSat(e[0], e[1], e[2]);
      const redness = 1 - smoothstep(35, 70, hueDistance(hue, 25));
      const l = luma(e[0], e[1], e[2]);
      const k = 1 - 0.9 * w * redness * smoothstep(0.03, 0.15, sat);
      const u = clamp(l + 0.2 * b * (1 - l) * smoothstep(0.2, 0.55, l));
      return e.map((x) => clamp(u + (x - l) * k));
    });
  },

  "filter.lip-color": (image, v, ctx) => {
    const angle = (((30 * (v.hue ?? 0)) / 100) * Math.PI) / 180;
    const co = Math.cos(angle),
      si = Math.sin(angle);
    const sf = 1 + (v.saturation ?? 0) / 100,
      br = (v.brightness ?? 0) / 100;
    return mapGamma(image, ctx, ([r, g, b]) => {
      const y = 0.299 * r + 0.587 * g + 0.114 * b;
      const i = 0.596 * r - 0.274 * g - 0.322 * b;
      const q = 0.211 * r - 0.523 * g + 0.312 * b;
      const d = (i * co - q * si) * sf,
        n = (i * si + q * co) * sf;
      const y2 = br > 0 ? clamp(y + 0.2 * br * (1 - y)) : clamp(y + 0.2 * br * y);
      return [
        clamp(y2 + 0.956 * d + 0.621 * n),
        clamp(y2 - 0.272 * d - 0.647 * n),
        clamp(y2 - 1.106 * d + 1.703 * n),
      ];
    });
  },

  "filter.makeup": (image, v, ctx) => {
    const col = hueColor(v.color ?? 0);
    const cl = luma(col[0], col[1], col[2]);
    const a = (v.amount ?? 0) / 100,
      sat = (v.saturation ?? 0) / 100,
      dk = 1 - (0.6 * (v.depth ?? 0)) / 100;
    return mapGamma(image, ctx, (e) => {
      const t = luma(e[0], e[1], e[2]);
      return e.map((x, c) => clamp(x + ((t + (col[c] - cl) * sat * (0.35 + 0.65 * (1 - t))) * dk - x) * a));
    });
  },
};

// Page kernels of the landscape family: green harmony, sky enhance, atmosphere and light
// pollution removal. The page has no AI maps: nearness and sky come from position and
// brightness.
import { fastBlurPlane } from "../blur";
import { throwIfCancelled, type CancelSignal } from "../cancel";
import type { ProcessOptions } from "../effect";
import type { ImageBuffer } from "../image-buffer";
import { clamp, smoothstep } from "../math";
import { robustChannelStats, surfaceAt, weightedMeanColour } from "../stats";
import { softLimit } from "../tone";
import {
  hueColor,
  hueDistance,
  hueSat,
  luma,
  lumaPlane,
  mapGamma,
  type FilterKernels,
  type FilterValues,
} from "./kit";

// Nearness: 0 in the top twelfth, 1 from eleven twelfths down.
export function nearnessPlane(width: number, height: number): Float32Array {
  const out = new Float32Array(width * height);
  for (let y = 0; y < height; ++y)
    out.fill(clamp(1.2 * (y / Math.max(height - 1, 1)) - 0.1), y * width, (y + 1) * width);
  return out;
}

// Sky: bright pixels in the upper part of the picture, from the gamma luma plane.
export function skyPlane(luma: Float32Array, width: number, height: number): Float32Array {
  const out = new Float32Array(width * height);
  for (let y = 0; y < height; ++y) {
    const low = 1 - smoothstep(0.25, 0.6, y / Math.max(height - 1, 1));
    for (let x = 0; x < width; ++x) out[y * width + x] = smoothstep(0.3, 0.6, luma[y * width + x]) * low;
  }
  return out;
}

// blur(values * w') / max(blur(w'), 0.0001) with w' = max(w, 0.02).
export function skyWeightedBlur(
  values: Float32Array,
  weights: Float32Array,
  width: number,
  height: number,
  radius: number,
  cancel?: CancelSignal | null,
): Float32Array {
  const n = Math.min(values.length, weights.length);
  const w = new Float32Array(n),
    weighted = new Float32Array(n);
  for (let i = 0; i < n; ++i) {
    w[i] = weights[i] > 0.02 ? weights[i] : 0.02;
    weighted[i] = values[i] * w[i];
  }
  const num = fastBlurPlane(weighted, width, height, radius, cancel);
  const den = fastBlurPlane(w, width, height, radius, cancel);
  const out = new Float32Array(Math.min(num.length, den.length));
  for (let i = 0; i < out.length; ++i) out[i] = num[i] / Math.max(den[i], 0.0001);
  return out;
}

function greenHarmony(image: ImageBuffer, v: FilterValues, context: ProcessOptions): ImageBuffer {
  const strength = v.strength / 100,
    warmth = v.warmth / 100,
    mute = v.mute / 100,
    brightness = v.brightness / 100;
  return mapGamma(image, context, (rgb) => {
    const [r, g, b] = rgb;
    const { hue, sat } = hueSat(r, g, b);
    const k = (1 - smoothstep(28, 55, hueDistance(hue, 105))) * smoothstep(0.08, 0.3, sat);
    if (!(k > 0)) return rgb;
    const m = Math.max(r, g, b);
    const h = (((hue - 22 * warmth * k) % 360) + 360) % 360;
    const s = sat * (1 - 0.55 * mute * k * smoothstep(0.25, 0.7, sat));
    const c = hueColor(h);
    let nc = [m * (1 - s + s * c[0]), m * (1 - s + s * c[1]), m * (1 - s + s * c[2])];
    const lambda = luma(nc[0], nc[1], nc[2]);
    if (lambda > 0.00001) {
      const scale = (luma(r, g, b) * (1 + 0.25 * brightness * k)) / lambda;
      nc = nc.map((x) => x * scale);
    }
    for (let i = 0; i < 3; ++i) rgb[i] = rgb[i] + (nc[i] - rgb[i]) * strength;
    return rgb;
  });
}

function skyEnhance(image: ImageBuffer, v: FilterValues, context: ProcessOptions): ImageBuffer {
  const { width, height } = image;
  const signal = context?.signal;
  const gain = Math.pow(2, (1.2 * v.exposure) / 100 / 2.2);
  const recover = v.recover / 100,
    clouds = v.clouds / 100,
    dehaze = v.dehaze / 100;
  const saturation = v.saturation / 100,
    warmth = v.warmth / 100;
  const q = lumaPlane(image);
  const sky = skyPlane(q, width, height);
  const radius = Math.max(2, 0.02 * Math.max(width, height));
  const m = skyWeightedBlur(q, sky, width, height, radius, signal);
  const z = new Float32Array(q.length);
  for (let i = 0; i < z.length; ++i) z[i] = Math.min(Math.max(q[i], m[i] - 0.04), m[i] + 0.04);
  const vb = skyWeightedBlur(z, sky, width, height, radius, signal);
  const delta = 0.12 * dehaze,
    spread = 1 + 0.6 * saturation + 0.2 * dehaze;
  return mapGamma(image, context, (rgb, _x, _y, i) => {
    const a = sky[i];
    if (!(a > 0)) return rgb;
    const d = q[i],
      mid = d - vb[i];
    let p = d * gain;
    p = p - 0.3 * recover * smoothstep(0.55, 1, p) * (p - 0.55);
    let sigma = 1;
    if (d > 0.0001) {
      p = p + clouds * softLimit(mid, 0.12) * (1 - smoothstep(0.08, 0.2, Math.abs(mid)));
      p = (p - delta) / (1 - delta);
      sigma = Math.max(p, 0) / d;
    }
    const c = [sigma * rgb[0], sigma * rgb[1], sigma * rgb[2]];
    const l = luma(c[0], c[1], c[2]);
    const n = [
      l + (c[0] - l) * spread + 0.06 * warmth,
      l + (c[1] - l) * spread,
      l + (c[2] - l) * spread - 0.06 * warmth,
    ];
    for (let k = 0; k < 3; ++k) rgb[k] = rgb[k] + (n[k] - rgb[k]) * a;
    return rgb;
  });
}

function atmosphere(image: ImageBuffer, v: FilterValues, context: ProcessOptions): ImageBuffer {
  const { width, height } = image;
  const punch = v.punch / 100,
    nearColor = v.nearColor / 100,
    haze = v.haze / 100;
  const coolness = v.coolness / 100,
    split = v.split / 100;
  const q = lumaPlane(image);
  const near = nearnessPlane(width, height);
  const sky = skyPlane(q, width, height);
  const qb = fastBlurPlane(q, width, height, Math.max(2, 0.012 * Math.max(width, height)), context?.signal);
  let mean = weightedMeanColour(image.data, sky);
  if (!mean.every(Number.isFinite)) mean = [0.75, 0.8, 0.86];
  const y = mean.map((c) => 0.7 * c + 0.3);
  return mapGamma(image, context, (rgb, _x, _y, i) => {
    const n = near[i],
      s = sky[i],
      qi = q[i];
    const hn = smoothstep(split - 0.15, split + 0.3, n);
    const f = Math.pow(1 - smoothstep(0, Math.max(split, 0.05), n), 0.8) * (1 - s);
    let sigma = 1;
    if (qi > 0.0001) {
      const x = qi + punch * softLimit(qi - qb[i], 0.15) * (1 - 0.5 * (2 * qi - 1) * (2 * qi - 1)) * hn;
      sigma = Math.max(x, 0) / qi;
    }
    let c = [sigma * rgb[0], sigma * rgb[1], sigma * rgb[2]];
    const l = luma(c[0], c[1], c[2]);
    const spread = 1 + 0.5 * nearColor * hn;
    c = c.map((x) => l + (x - l) * spread);
    if (haze > 0) {
      const z = 0.4 * haze * f;
      c = c.map((x, k) => x * (1 - z) + y[k] * z);
    } else if (haze < 0) {
      const e = 0.25 * -haze * f,
        lift = 0.25 * e;
      c = c.map((x) => (x - lift) / (1 - lift));
      const l2 = luma(c[0], c[1], c[2]);
      c = c.map((x) => l2 + (x - l2) * (1 + e));
    }
    rgb[0] = c[0] - 0.05 * coolness * f;
    rgb[1] = c[1];
    rgb[2] = c[2] + 0.05 * coolness * f;
    return rgb;
  });
}

function lightPollution(image: ImageBuffer, v: FilterValues, context: ProcessOptions): ImageBuffer {
  const { width, height } = image;
  const strength = v.strength / 100,
    neutral = v.neutralize / 100;
  const sky = skyPlane(lumaPlane(image), width, height);
  const model = robustChannelStats(image, sky, v.smoothness / 100);
  const floor = [0, 1, 2].map((k) => model[18 + k] * (1 - neutral) + model[21] * neutral);
  const out = image.clone();
  const d = out.data;
  for (let y = 0; y < height; ++y) {
    throwIfCancelled(context?.signal);
    const vv = y / Math.max(height - 1, 1);
    for (let x = 0; x < width; ++x) {
      const u = x / Math.max(width - 1, 1);
      const i = 4 * (y * width + x);
      for (let k = 0; k < 3; ++k) {
        let e = strength * Math.max(surfaceAt(model, u, vv, 6 * k) - floor[k], 0);
        if (!Number.isFinite(e)) e = 0;
        d[i + k] = Math.max(d[i + k] - e, 0.15 * d[i + k]);
      }
    }
  }
  return out.sanitize();
}

export const kernels: FilterKernels = {
  "filter.green-harmony": greenHarmony,
  "filter.sky-enhance": skyEnhance,
  "filter.atmosphere": atmosphere,
  "filter.light-pollution": lightPollution,
};

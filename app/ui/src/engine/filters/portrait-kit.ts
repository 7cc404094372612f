// What the page's skin and face kernels share: the skin test and the "Around point" area, a blur
// that averages only where a weight is present, maxima and closings along lines, and gamma planes.
import { fastBlurPlane } from "../blur";
import type { CancelSignal } from "../cancel";
import type { ImageBuffer } from "../image-buffer";
import { smoothstep } from "../math";
import { hueDistance, hueSat, luma, toGamma, type FilterValues } from "./kit";

// Skin likeness 0..1 of a gamma colour around hue c with range w (degrees).
export function skinMask(r: number, g: number, b: number, c = 25, w = 30): number {
  const { hue, sat } = hueSat(r, g, b);
  const d = hueDistance(hue, c);
  return (
    (1 - smoothstep(0.6 * w, 1.2 * w, d)) *
    smoothstep(0.06, 0.16, sat) *
    (1 - smoothstep(0.7, 0.9, sat)) *
    smoothstep(0.1, 0.28, luma(r, g, b))
  );
}

// Weight of pixel (x, y) of a w x h picture for the area keys; 1 without an area.
export function areaMask(x: number, y: number, w: number, h: number, params: FilterValues): number {
  if (!params.area) return 1;
  const m = Math.min(w, h);
  const ax = params.areaX ?? 50,
    ay = params.areaY ?? 40,
    as = params.areaSize ?? 25;
  const dx = (x - (w * ax) / 100) / m,
    dy = (y - (h * ay) / 100) / m;
  const size = Math.max(as / 100, 0.02);
  return 1 - smoothstep(0.65 * size, 1.15 * size, Math.sqrt(dx * dx + dy * dy));
}

// One channel (0..2) per pixel, gamma-encoded with the exact power.
export function gammaPlane(image: ImageBuffer, channel: number): Float32Array {
  const n = image.width * image.height,
    d = image.data;
  const out = new Float32Array(n);
  for (let i = 0; i < n; ++i) out[i] = toGamma(d[4 * i + channel]);
  return out;
}

// blur(values * weight) / blur(weight) where the blurred weight exceeds 0.001, else the value.
export function weightedBlur(
  values: Float32Array,
  weight: Float32Array,
  width: number,
  height: number,
  radius: number,
  signal?: CancelSignal | null,
): Float32Array {
  const product = new Float32Array(values.length);
  for (let i = 0; i < values.length; ++i) product[i] = values[i] * weight[i];
  const bw = fastBlurPlane(weight, width, height, radius, signal);
  const out = fastBlurPlane(product, width, height, radius, signal);
  for (let i = 0; i < out.length; ++i) out[i] = bw[i] > 0.001 ? out[i] / bw[i] : values[i];
  return out;
}

// Per pixel, the largest value at p + k (dx, dy), k = -radius..radius, inside the image.
export function directionalMax(
  values: Float32Array,
  width: number,
  height: number,
  radius: number,
  dx: number,
  dy: number,
): Float32Array {
  const out = new Float32Array(width * height);
  const r = Math.max(0, Math.min(Math.floor(radius), Math.max(width, height)));
  const starts: Array<[number, number]> = [];
  if (dx === 0) for (let x = 0; x < width; ++x) starts.push([x, 0]);
  else if (dy === 0) for (let y = 0; y < height; ++y) starts.push([0, y]);
  else if (dy === 1) {
    for (let y = 0; y < height; ++y) starts.push([0, y]);
    for (let x = 1; x < width; ++x) starts.push([x, 0]);
  } else {
    for (let y = 0; y < height; ++y) starts.push([0, y]);
    for (let x = 1; x < width; ++x) starts.push([x, height - 1]);
  }
  const win = 2 * r + 1;
  const index: number[] = [];
  for (const [sx, sy] of starts) {
    index.length = 0;
    for (let x = sx, y = sy; x >= 0 && y >= 0 && x < width && y < height; x += dx, y += dy)
      index.push(y * width + x);
    const n = index.length,
      len = n + 2 * r;
    const padded = new Float32Array(len).fill(-Infinity);
    for (let j = 0; j < n; ++j) padded[r + j] = values[index[j]];
    const fwd = new Float32Array(len),
      bwd = new Float32Array(len);
    for (let j = 0; j < len; ++j) fwd[j] = j % win === 0 ? padded[j] : Math.max(fwd[j - 1], padded[j]);
    for (let j = len - 1; j >= 0; --j) {
      bwd[j] = j + 1 === len || (j + 1) % win === 0 ? padded[j] : Math.max(bwd[j + 1], padded[j]);
    }
    for (let j = 0; j < n; ++j) out[index[j]] = Math.max(bwd[j], fwd[j + 2 * r]);
  }
  return out;
}

// How far each value lies below its closing along lines of the radius, the smallest of four.
export function lineClosingDepth(
  values: Float32Array,
  width: number,
  height: number,
  radius: number,
): Float32Array {
  const out = new Float32Array(values.length).fill(Infinity);
  const neg = new Float32Array(values.length);
  for (const [dx, dy] of [
    [1, 0],
    [0, 1],
    [1, 1],
    [1, -1],
  ]) {
    const dil = directionalMax(values, width, height, radius, dx, dy);
    for (let i = 0; i < neg.length; ++i) neg[i] = -dil[i];
    const ero = directionalMax(neg, width, height, radius, dx, dy);
    for (let i = 0; i < out.length; ++i) {
      const d = Math.fround(-ero[i] - values[i]);
      if (d < out[i]) out[i] = d;
    }
  }
  return out;
}

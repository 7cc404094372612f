// Page kernels of the light family: centre focus and graduated ND (a power-of-two exposure by
// position in the picture) and the corner fix.
import { throwIfCancelled } from "../cancel";
import type { ProcessOptions } from "../effect";
import type { ImageBuffer } from "../image-buffer";
import { clamp, smoothstep } from "../math";
import { luma, type FilterKernels, type FilterValues } from "./kit";

// Values above 0.85 roll off smoothly toward 1.
export function softKnee(v: number): number {
  return v > 0.85 ? 0.85 + 0.15 * Math.tanh((v - 0.85) / 0.15) : v;
}

// The distance of a normalised position from the centre for the shape exponent p (2 a circle,
// larger a rounded rectangle), 1 at the corners of the unit square.
export function radialDistance(xn: number, yn: number, p: number): number {
  return Math.pow(Math.pow(Math.abs(xn), p) + Math.pow(Math.abs(yn), p), 1 / p) / Math.SQRT2;
}

// Runs fn(x, y, index of red) over every pixel of a copy, testing the cancel signal before
// each row, and returns the copy sanitised.
function mapPixels(
  image: ImageBuffer,
  context: ProcessOptions | null | undefined,
  fn: (d: Float32Array, k: number, x: number, y: number) => void,
): ImageBuffer {
  const out = image.clone();
  const { width, height } = image;
  for (let y = 0; y < height; ++y) {
    throwIfCancelled(context?.signal);
    for (let x = 0; x < width; ++x) fn(out.data, 4 * (y * width + x), x, y);
  }
  return out.sanitize();
}

function centerFocus(image: ImageBuffer, v: FilterValues, context: ProcessOptions): ImageBuffer {
  const { width: W, height: H } = image;
  const size = 0.05 + (0.55 * v.centerSize) / 100,
    band = 0.05 + (0.6 * v.feather) / 100;
  const c = v.centerBrightness / 100,
    b = v.borderBrightness / 100,
    r = v.roundness / 100;
  const cx = v.centerX / 100,
    cy = v.centerY / 100;
  const p = 2 + 6 * Math.max(0, -r);
  return mapPixels(image, context, (d, k, x, y) => {
    let xn = (2 * x) / Math.max(W - 1, 1) - 1 - 2 * (cx - 0.5);
    const yn = (2 * y) / Math.max(H - 1, 1) - 1 - 2 * (cy - 0.5);
    if (r > 0) xn *= 1 + (W / H - 1) * r;
    const w = smoothstep(size, size + band, radialDistance(xn, yn, p));
    const f = Math.pow(2, 0.7 * c * (1 - w) + 1.2 * b * w);
    for (let ch = 0; ch < 3; ++ch) d[k + ch] = softKnee(d[k + ch] * f);
  });
}

function graduatedNd(image: ImageBuffer, v: FilterValues, context: ProcessOptions): ImageBuffer {
  const { width: W, height: H } = image;
  const theta = (v.rotation * Math.PI) / 180;
  const cos = Math.cos(theta),
    sin = Math.sin(theta);
  const t = 0.02 + (0.5 * v.transition) / 100,
    aspect = W / H;
  const top = v.top / 100,
    bottom = v.bottom / 100,
    pos = v.position / 100;
  return mapPixels(image, context, (d, k, x, y) => {
    const s = (y / H - pos) * cos - (x / W - 0.5) * aspect * sin;
    const w = smoothstep(-t, t, s);
    const f = Math.pow(2, 1.6 * (top * (1 - w) + bottom * w));
    for (let ch = 0; ch < 3; ++ch) d[k + ch] = d[k + ch] * f;
  });
}

export interface CornerFixSettings {
  strength: [number, number, number, number];
  reach: [number, number, number, number];
  feather: number;
  color: number;
}

// reach / 100 + 0.5 * named / 100, limited to 0.02..1.2.
export function cornerReach(reach: number, named: number): number {
  return Math.min(1.2, Math.max(0.02, (reach || 0) / 100 + (0.5 * (named || 0)) / 100));
}

const CORNERS = ["topLeft", "topRight", "bottomLeft", "bottomRight"] as const;

export function cornerFixGeometry(v: FilterValues): CornerFixSettings {
  const pct = (key: string) => (v[key] || 0) / 100;
  const strength = CORNERS.map((c) => pct("amount") + pct(c)) as CornerFixSettings["strength"];
  const reach = CORNERS.map((c) => cornerReach(v.reach, v[c + "Reach"])) as CornerFixSettings["reach"];
  return { strength, reach, feather: 0.15 + 0.85 * pct("feather"), color: pct("cornerColor") };
}

// The exposure factor m and the desaturation q at (x, y) of a width x height picture.
export function cornerFixAt(
  x: number,
  y: number,
  width: number,
  height: number,
  s: CornerFixSettings,
): [number, number] {
  const D = Math.sqrt(width * width + height * height) / 2;
  const right = Math.max(width - 1, 1),
    bottom = Math.max(height - 1, 1);
  const corners = [
    [0, 0],
    [right, 0],
    [0, bottom],
    [right, bottom],
  ];
  let e = 0,
    fMax = 0;
  for (let k = 0; k < 4; ++k) {
    const dx = x - corners[k][0],
      dy = y - corners[k][1];
    const f = 1 - smoothstep(s.reach[k] * (1 - s.feather), s.reach[k], Math.sqrt(dx * dx + dy * dy) / D);
    e += 1.5 * f * s.strength[k];
    fMax = Math.max(fMax, f);
  }
  return [Math.pow(2, e), clamp(s.color * fMax * 0.6 * Math.sign(e))];
}

// Applies m and q to the RGBA pixel whose red is at index k.
export function cornerFixPixel(d: Float32Array, k: number, m: number, q: number): void {
  const rgb = [d[k] * m, d[k + 1] * m, d[k + 2] * m];
  if (q > 0) {
    const l = luma(rgb[0], rgb[1], rgb[2]);
    for (let c = 0; c < 3; ++c) rgb[c] = l + (rgb[c] - l) * (1 - q);
  }
  for (let c = 0; c < 3; ++c) d[k + c] = softKnee(rgb[c]);
}

function cornerFix(image: ImageBuffer, v: FilterValues, context: ProcessOptions): ImageBuffer {
  const s = cornerFixGeometry(v);
  const { width, height } = image;
  return mapPixels(image, context, (d, k, x, y) => {
    const [m, q] = cornerFixAt(x, y, width, height, s);
    cornerFixPixel(d, k, m, q);
  });
}

export const kernels: FilterKernels = {
  "filter.center-focus": centerFocus,
  "filter.graduated-nd": graduatedNd,
  "filter.corner-fix": cornerFix,
};

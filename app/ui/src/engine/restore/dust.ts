// Dust removal on the page: the spot numbers a step carries in "spot0" … "spot59", and the
// healing of each spot by dividing out its smoothed darkening against a plane fitted to the
// ring around it.
import type { ProcessOptions } from "../effect";
import type { ImageBuffer } from "../image-buffer";
import { CATALOG_FILTERS } from "../filters/catalog";
import { defineFilter, type FilterDefinition, type FilterValues } from "../filters/kit";
import { smoothstep } from "../math";

export const MAX_SPOTS = 60;

// Centre as fractions of the picture's width and height, radius as a fraction of its long side.
export interface DustSpot {
  u: number;
  v: number;
  r: number;
}

export function spotKey(i: number): string {
  return "spot" + i;
}

function roundHalfAway(x: number): number {
  return Math.sign(x) * Math.round(Math.abs(x));
}

// round(x) held to lo..hi; NaN gives lo.
function roundedWithin(x: number, lo: number, hi: number): number {
  const r = roundHalfAway(x);
  if (!(r >= lo)) return lo;
  return r > hi ? hi : r;
}

// 1000 · (10001 · U + V) + R with U, V in 0..10000 and R in 1..999.
export function packSpot(spot: DustSpot): number {
  const U = roundedWithin(spot.u * 10000, 0, 10000);
  const V = roundedWithin(spot.v * 10000, 0, 10000);
  const R = roundedWithin(spot.r * 10000, 1, 999);
  return 1000 * (10001 * U + V) + R;
}

// The spot of a packed number, or null for a value that is not finite, below 1, or whose
// fields are out of range.
export function unpackSpot(value: unknown): DustSpot | null {
  if (typeof value !== "number" || !Number.isFinite(value) || value < 1) return null;
  const t = roundHalfAway(value);
  const R = t % 1000;
  const q = roundHalfAway((t - R) / 1000);
  const V = q % 10001;
  const U = roundHalfAway((q - V) / 10001);
  if (!(R >= 1) || !(U <= 10000)) return null;
  return { u: U / 10000, v: V / 10000, r: R / 10000 };
}

// The step's spots in key order; a missing key reads as 0 (no spot).
export function spotsOf(params: Readonly<Record<string, unknown>>): DustSpot[] {
  const out: DustSpot[] = [];
  for (let i = 0; i < MAX_SPOTS; ++i) {
    const key = spotKey(i);
    const spot = unpackSpot(Object.prototype.hasOwnProperty.call(params, key) ? params[key] : 0);
    if (spot) out.push(spot);
  }
  return out;
}

// Separable Gaussian of a box of ratios, edges clamped to the box: rows, then columns.
function smoothBox(grid: Float64Array, w: number, h: number, sigma: number): Float64Array {
  const k = Math.max(1, Math.ceil(3 * sigma));
  const weights = new Float64Array(2 * k + 1);
  let total = 0;
  for (let d = -k; d <= k; ++d) {
    weights[d + k] = Math.exp(-(d * d) / (2 * sigma * sigma));
    total += weights[d + k];
  }
  for (let i = 0; i < weights.length; ++i) weights[i] /= total;
  const mid = new Float64Array(w * h);
  for (let y = 0; y < h; ++y) {
    for (let x = 0; x < w; ++x) {
      let acc = 0;
      for (let d = -k; d <= k; ++d) acc += weights[d + k] * grid[y * w + Math.min(w - 1, Math.max(0, x + d))];
      mid[y * w + x] = acc;
    }
  }
  const out = new Float64Array(w * h);
  for (let y = 0; y < h; ++y) {
    for (let x = 0; x < w; ++x) {
      let acc = 0;
      for (let d = -k; d <= k; ++d) acc += weights[d + k] * mid[Math.min(h - 1, Math.max(0, y + d)) * w + x];
      out[y * w + x] = acc;
    }
  }
  return out;
}

function det3(
  a: number,
  b: number,
  c: number,
  d: number,
  e: number,
  f: number,
  g: number,
  h: number,
  i: number,
) {
  return a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
}

// Heals one spot of `image` in place.
export function healSpot(image: ImageBuffer, spot: DustSpot, strength: number): void {
  const { width, height, data } = image;
  const L = Math.max(width, height);
  const cx = spot.u * width,
    cy = spot.v * height;
  const radius = Math.min(spot.r * L, 32);
  if (!Number.isFinite(cx) || !Number.isFinite(cy) || !Number.isFinite(radius)) return;
  const c = Math.max(radius, 0.75);
  const a = 1.5 * c,
    b = 1.9 * c;
  const sigma = Math.max(0.12 * c, 0.8);
  const m = Math.max(1, Math.ceil(3 * sigma));

  const span = (centre: number, extent: number, n: number): [number, number] => [
    Math.max(0, Math.floor(centre - extent)),
    Math.min(n, Math.ceil(centre + extent)),
  ];
  const [rx0, rx1] = span(cx, 2.8 * c + 1, width);
  const [ry0, ry1] = span(cy, 2.8 * c + 1, height);
  if (rx0 >= rx1 || ry0 >= ry1) return;
  let n = 0,
    sx = 0,
    sy = 0,
    sxx = 0,
    syy = 0,
    sxy = 0;
  const sv = [0, 0, 0],
    sxv = [0, 0, 0],
    syv = [0, 0, 0];
  for (let y = ry0; y < ry1; ++y) {
    for (let x = rx0; x < rx1; ++x) {
      const dx = x + 0.5 - cx,
        dy = y + 0.5 - cy;
      const d = Math.sqrt(dx * dx + dy * dy);
      if (d < 2 * c || d > 2.8 * c) continue;
      n += 1;
      sx += dx;
      sy += dy;
      sxx += dx * dx;
      syy += dy * dy;
      sxy += dx * dy;
      for (let k = 0; k < 3; ++k) {
        const v = data[4 * (y * width + x) + k];
        sv[k] += v;
        sxv[k] += dx * v;
        syv[k] += dy * v;
      }
    }
  }
  if (n < 12) return;
  const det = det3(n, sx, sy, sx, sxx, sxy, sy, sxy, syy);
  const k0 = [0, 0, 0],
    kx = [0, 0, 0],
    ky = [0, 0, 0];
  for (let k = 0; k < 3; ++k) {
    if (Math.abs(det) < 1e-9) {
      k0[k] = sv[k] / n;
      continue;
    }
    k0[k] = det3(sv[k], sx, sy, sxv[k], sxx, sxy, syv[k], sxy, syy) / det;
    kx[k] = det3(n, sv[k], sy, sx, sxv[k], sxy, sy, syv[k], syy) / det;
    ky[k] = det3(n, sx, sv[k], sx, sxx, sxv[k], sy, sxy, syv[k]) / det;
  }

  const [hx0, hx1] = span(cx, b + m + 1, width);
  const [hy0, hy1] = span(cy, b + m + 1, height);
  if (hx0 >= hx1 || hy0 >= hy1) return;
  const bw = hx1 - hx0,
    bh = hy1 - hy0;
  const ratios = [0, 1, 2].map((k) => {
    const grid = new Float64Array(bw * bh);
    for (let y = hy0; y < hy1; ++y) {
      for (let x = hx0; x < hx1; ++x) {
        const dx = x + 0.5 - cx,
          dy = y + 0.5 - cy;
        grid[(y - hy0) * bw + (x - hx0)] =
          data[4 * (y * width + x) + k] / Math.max(k0[k] + kx[k] * dx + ky[k] * dy, 0.000001);
      }
    }
    return smoothBox(grid, bw, bh, sigma);
  });
  for (let y = hy0; y < hy1; ++y) {
    for (let x = hx0; x < hx1; ++x) {
      const dx = x + 0.5 - cx,
        dy = y + 0.5 - cy;
      const d = Math.sqrt(dx * dx + dy * dy);
      if (!(d <= b)) continue;
      const f = (1 - smoothstep(a, b, d)) * strength;
      for (let k = 0; k < 3; ++k) {
        const t = Math.min(1, Math.max(0.4, ratios[k][(y - hy0) * bw + (x - hx0)]));
        const i = 4 * (y * width + x) + k;
        data[i] = data[i] * (1 + (1 / t - 1) * f);
      }
    }
  }
}

export function dustRemoval(
  image: ImageBuffer,
  values: FilterValues,
  _context?: ProcessOptions,
): ImageBuffer {
  const out = image.clone();
  const strength = (values.strength ?? 0) / 100;
  for (const spot of spotsOf(values)) healSpot(out, spot, strength);
  return out.sanitize();
}

const row = CATALOG_FILTERS.find((f) => f.id === "filter.dust-removal")!;
export const DUST_FILTER: FilterDefinition = defineFilter({ ...row, process: dustRemoval });

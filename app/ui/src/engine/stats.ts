// Whole-picture statistics of the page's filters, measured on the image being filtered (the
// page always renders the whole picture): grey-world mid-tone sums, a weighted mean colour
// and the smooth background model of the sky.
import { toGamma } from "./gamma";
import type { ImageBuffer } from "./image-buffer";

const luma = (r: number, g: number, b: number) => 0.2126 * r + 0.7152 * g + 0.0722 * b;

// Over every fourth pixel, the gamma colours whose luma lies in 0.08..0.95: [sum R', sum G', sum B', count].
export function midtoneSums(data: Float32Array): [number, number, number, number] {
  let r = 0,
    g = 0,
    b = 0,
    n = 0;
  for (let at = 0; at + 4 <= data.length; at += 16) {
    const gr = toGamma(data[at]),
      gg = toGamma(data[at + 1]),
      gb = toGamma(data[at + 2]);
    const y = luma(gr, gg, gb);
    if (y >= 0.08 && y <= 0.95) {
      r += gr;
      g += gg;
      b += gb;
      n += 1;
    }
  }
  return [r, g, b, n];
}

// Weighted mean gamma colour over every seventh pixel; (0.75, 0.8, 0.86) when the weights sum
// to 1 or less.
export function weightedMeanColour(data: Float32Array, weights: ArrayLike<number>): [number, number, number] {
  let r = 0,
    g = 0,
    b = 0,
    s = 0;
  for (let i = 0; (i + 1) * 4 <= data.length; i += 7) {
    const w = weights[i];
    r += w * toGamma(data[4 * i]);
    g += w * toGamma(data[4 * i + 1]);
    b += w * toGamma(data[4 * i + 2]);
    s += w;
  }
  return s > 1 ? [r / s, g / s, b / s] : [0.75, 0.8, 0.86];
}

type Surface = [number, number, number, number, number, number];
interface FitRecord {
  u: number;
  v: number;
  z: number;
  w: number;
}

export function surfaceAt(c: ArrayLike<number>, u: number, v: number, o = 0): number {
  return c[o] + c[o + 1] * u + c[o + 2] * v + c[o + 3] * (u * u) + c[o + 4] * (u * v) + c[o + 5] * (v * v);
}

// Weighted least squares of z over (1, u, v, u², uv, v²) with a small ridge, by Gauss-Jordan
// elimination with partial pivoting; a constant surface when the system is singular.
function fitQuadratic(records: readonly FitRecord[]): Surface {
  const a = Array.from({ length: 6 }, () => [0, 0, 0, 0, 0, 0]);
  const b = [0, 0, 0, 0, 0, 0];
  let wsum = 0,
    wz = 0;
  for (const r of records) {
    if (!(r.w > 0)) continue;
    const phi = [1, r.u, r.v, r.u * r.u, r.u * r.v, r.v * r.v];
    for (let j = 0; j < 6; ++j) {
      for (let k = 0; k < 6; ++k) a[j][k] += r.w * phi[j] * phi[k];
      b[j] += r.w * phi[j] * r.z;
    }
    wsum += r.w;
    wz += r.w * r.z;
  }
  a[0][0] += 0.000000001;
  const ridge = 0.0001 * Math.max(wsum, 1);
  for (let j = 1; j < 6; ++j) a[j][j] += ridge;
  for (let j = 0; j < 6; ++j) {
    let pivot = j;
    for (let t = j + 1; t < 6; ++t) if (Math.abs(a[t][j]) >= Math.abs(a[pivot][j])) pivot = t;
    if (pivot !== j) {
      [a[pivot], a[j]] = [a[j], a[pivot]];
      [b[pivot], b[j]] = [b[j], b[pivot]];
    }
    if (!(Math.abs(a[j][j]) >= 0.000000000001)) return [wsum > 0 ? wz / wsum : 0, 0, 0, 0, 0, 0];
    for (let t = 0; t < 6; ++t) {
      if (t === j) continue;
      const f = a[t][j] / a[j][j];
      for (let k = 0; k < 6; ++k) a[t][k] -= f * a[j][k];
      b[t] -= f * b[j];
    }
  }
  return b.map((v, j) => v / a[j][j]) as Surface;
}

// Start and end of part i of n over a length, never empty.
function spanOf(i: number, n: number, length: number): [number, number] {
  const start = Math.floor((i * length) / n);
  return [start, Math.max(Math.floor(((i + 1) * length) / n), start + 1)];
}

// Smooth sky background: three quadratic surfaces over (u, v) in 0..1 fitted to the darker
// quarter of each cell of a coarse grid, darker outliers rejected. 22 values: red, green and
// blue coefficients, then the floors of the three surfaces and of their luma on a 9 x 9 grid.
export function robustChannelStats(
  image: ImageBuffer,
  weights: ArrayLike<number>,
  smoothness: number,
): number[] {
  const { width: W, height: H, data } = image;
  const pw = Math.min(W, 384);
  const ph = Math.max(1, Math.round((H * pw) / W));
  const rgb = new Float32Array(pw * ph * 3);
  const weight = new Float32Array(pw * ph);
  for (let y = 0; y < ph; ++y) {
    const [y0, y1] = spanOf(y, ph, H);
    for (let x = 0; x < pw; ++x) {
      const [x0, x1] = spanOf(x, pw, W);
      let r = 0,
        g = 0,
        b = 0,
        w = 0,
        count = 0;
      for (let sy = y0; sy < y1 && sy < H; ++sy) {
        for (let sx = x0; sx < x1 && sx < W; ++sx) {
          const k = 4 * (sy * W + sx);
          r += data[k];
          g += data[k + 1];
          b += data[k + 2];
          w += weights[sy * W + sx];
          ++count;
        }
      }
      const n = Math.max(count, 1),
        i = y * pw + x;
      rgb[3 * i] = r / n;
      rgb[3 * i + 1] = g / n;
      rgb[3 * i + 2] = b / n;
      weight[i] = w / n;
    }
  }

  const cols = Math.max(1, Math.round(6 + 14 * (1 - smoothness)));
  const rows = Math.min(40, Math.max(3, Math.round((cols * ph) / pw)));
  const cells: Array<{ u: number; v: number; r: number; g: number; b: number; sky: number }> = [];
  const proxyLuma = (i: number) => luma(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
  for (let cy = 0; cy < rows; ++cy) {
    const [y0, y1] = spanOf(cy, rows, ph);
    for (let cx = 0; cx < cols; ++cx) {
      const [x0, x1] = spanOf(cx, cols, pw);
      const members: number[] = [];
      for (let y = y0; y < y1 && y < ph; ++y)
        for (let x = x0; x < x1 && x < pw; ++x) members.push(y * pw + x);
      members.sort((a, b) => totalOrder(proxyLuma(a), proxyLuma(b)));
      const n = members.length,
        k = Math.max(1, Math.floor(n / 4));
      let r = 0,
        g = 0,
        b = 0,
        sky = 0;
      for (let i = 0; i < k && i < n; ++i) {
        const m = members[i];
        r += rgb[3 * m] / k;
        g += rgb[3 * m + 1] / k;
        b += rgb[3 * m + 2] / k;
      }
      for (const m of members) sky += weight[m];
      cells.push({ u: (x0 + x1) / (2 * pw), v: (y0 + y1) / (2 * ph), r, g, b, sky: n > 0 ? sky / n : 0 });
    }
  }

  const records: FitRecord[] = cells.map((c) => ({
    u: c.u,
    v: c.v,
    z: luma(c.r, c.g, c.b),
    w: 0.05 + 0.95 * c.sky,
  }));
  for (let pass = 0; pass < 4; ++pass) {
    const s = fitQuadratic(records);
    const residuals = records.filter((r) => r.w > 0).map((r) => Math.abs(r.z - surfaceAt(s, r.u, r.v)));
    if (residuals.length === 0) break;
    residuals.sort(totalOrder);
    const limit = -2.5 * 1.4826 * Math.max(residuals[Math.floor(residuals.length / 2)], 0.00001);
    for (const r of records) if (r.z - surfaceAt(s, r.u, r.v) < limit) r.w = 0;
  }

  const out: number[] = [];
  const surfaces: Surface[] = [];
  for (const key of ["r", "g", "b"] as const) {
    cells.forEach((c, i) => {
      records[i].z = c[key];
    });
    const s = fitQuadratic(records);
    surfaces.push(s);
    out.push(...s);
  }
  const floors = [Infinity, Infinity, Infinity, Infinity];
  for (let iy = 0; iy <= 8; ++iy) {
    for (let ix = 0; ix <= 8; ++ix) {
      const u = ix / 8,
        v = iy / 8;
      const r = surfaceAt(surfaces[0], u, v),
        g = surfaceAt(surfaces[1], u, v),
        b = surfaceAt(surfaces[2], u, v);
      const values = [r, g, b, luma(r, g, b)];
      for (let k = 0; k < 4; ++k)
        if (!Number.isNaN(values[k]) && values[k] < floors[k]) floors[k] = values[k];
    }
  }
  for (const f of floors) out.push(f > 0 ? f : 0);
  return out;
}

// IEEE 754 total order of doubles for sorting: -0 before +0, NaN after everything.
function totalOrder(a: number, b: number): number {
  if (a < b) return -1;
  if (a > b) return 1;
  if (a === b) {
    if (a !== 0) return 0;
    return Object.is(a, -0) === Object.is(b, -0) ? 0 : Object.is(a, -0) ? -1 : 1;
  }
  return Number.isNaN(a) ? (Number.isNaN(b) ? 0 : 1) : -1;
}

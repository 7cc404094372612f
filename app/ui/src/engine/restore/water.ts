// Water reflection on the page: below a straight, possibly tilted water line the haze veil is
// lifted, the brightness scaled and local contrast and saturation added, faded in over a soft
// edge.
import { fastBlurPlane } from "../blur";
import { throwIfCancelled } from "../cancel";
import type { ProcessOptions } from "../effect";
import type { ImageBuffer } from "../image-buffer";
import { CATALOG_FILTERS } from "../filters/catalog";
import { defineFilter, luma, lumaPlane, type FilterDefinition, type FilterValues } from "../filters/kit";
import { toGamma, toLinear } from "../gamma";
import { clamp, smoothstep } from "../math";

export interface DarkGrid {
  gw: number;
  gh: number;
  cells: Float64Array;
}

// [start, end) of part k of n parts of [s, e), never empty.
function partOf(s: number, e: number, k: number, n: number): [number, number] {
  const b = s + Math.floor(((e - s) * k) / n);
  return [b, Math.max(b + 1, s + Math.floor(((e - s) * (k + 1)) / n))];
}

// The dark level of every cell of a 64-cell grid along the long side: the smallest mean of
// min(red, green, blue) over the cell's 4 x 4 sub-blocks (at least 0), then a 3 x 3 minimum and
// a 3 x 3 mean with neighbours clamped to the grid.
export function darkGrid(image: ImageBuffer): DarkGrid {
  const { width, height, data } = image;
  const L = Math.max(width, height);
  const gw = Math.max(2, Math.round((64 * width) / L)),
    gh = Math.max(2, Math.round((64 * height) / L));
  const cells = new Float64Array(gw * gh);
  for (let j = 0; j < gh; ++j) {
    const [y0, y1] = partOf(0, height, j, gh);
    for (let i = 0; i < gw; ++i) {
      const [x0, x1] = partOf(0, width, i, gw);
      let lowest = Infinity;
      for (let sj = 0; sj < 4; ++sj) {
        const [ry0, ry1] = partOf(y0, y1, sj, 4);
        for (let si = 0; si < 4; ++si) {
          const [rx0, rx1] = partOf(x0, x1, si, 4);
          let sum = 0;
          for (let y = ry0; y < ry1; ++y) {
            for (let x = rx0; x < rx1; ++x) {
              const k = 4 * (y * width + x);
              sum += Math.min(data[k], data[k + 1], data[k + 2]);
            }
          }
          const mean = sum / ((ry1 - ry0) * (rx1 - rx0));
          if (mean < lowest) lowest = mean;
        }
      }
      cells[j * gw + i] = lowest > 0 ? lowest : 0;
    }
  }
  const at = (grid: Float64Array, j: number, i: number) =>
    grid[Math.min(gh - 1, Math.max(0, j)) * gw + Math.min(gw - 1, Math.max(0, i))];
  const low = new Float64Array(gw * gh);
  for (let j = 0; j < gh; ++j) {
    for (let i = 0; i < gw; ++i) {
      let v = Infinity;
      for (let dj = -1; dj <= 1; ++dj)
        for (let di = -1; di <= 1; ++di) v = Math.min(v, at(cells, j + dj, i + di));
      low[j * gw + i] = v;
    }
  }
  const mean = new Float64Array(gw * gh);
  for (let j = 0; j < gh; ++j) {
    for (let i = 0; i < gw; ++i) {
      let s = 0;
      for (let dj = -1; dj <= 1; ++dj) for (let di = -1; di <= 1; ++di) s += at(low, j + dj, i + di);
      mean[j * gw + i] = s / 9;
    }
  }
  return { gw, gh, cells: mean };
}

// The grid at (u, v), fractions of the picture, bilinear between cell centres.
function sampleGrid(grid: DarkGrid, u: number, v: number): number {
  const { gw, gh, cells } = grid;
  const gx = clamp(u * gw - 0.5, 0, gw - 1),
    gy = clamp(v * gh - 0.5, 0, gh - 1);
  const x0 = Math.floor(gx),
    y0 = Math.floor(gy);
  const x1 = Math.min(x0 + 1, gw - 1),
    y1 = Math.min(y0 + 1, gh - 1);
  const fx = gx - x0,
    fy = gy - y0;
  const top = cells[y0 * gw + x0] + (cells[y0 * gw + x1] - cells[y0 * gw + x0]) * fx;
  const bottom = cells[y1 * gw + x0] + (cells[y1 * gw + x1] - cells[y1 * gw + x0]) * fx;
  return top + (bottom - top) * fy;
}

export function waterReflection(
  image: ImageBuffer,
  values: FilterValues,
  context?: ProcessOptions,
): ImageBuffer {
  const { width, height } = image;
  const A = width / height;
  const L = Math.max(width, height);
  const pos = values.position / 100;
  const theta = (values.rotation * Math.PI) / 180;
  const cos = Math.cos(theta),
    sin = Math.sin(theta);
  const edge = 0.003 + (0.12 * values.feather) / 100;
  const clear = (0.8 * values.clear) / 100;
  const gain = Math.pow(2, (0.75 * values.brightness) / 100);
  const clarity = values.clarity / 100;
  const sat = values.saturation / 100;

  const grid = clear > 0 ? darkGrid(image) : null;
  const N = clarity !== 0 ? lumaPlane(image) : null;
  const T = N ? fastBlurPlane(N, width, height, Math.max(2, 0.012 * L), context?.signal) : null;

  const out = image.clone();
  const src = image.data,
    d = out.data;
  const g = [0, 0, 0];
  for (let y = 0; y < height; ++y) {
    throwIfCancelled(context?.signal);
    for (let x = 0; x < width; ++x) {
      const s = (y / height - pos) * cos - (x / width - 0.5) * A * sin;
      if (!(s > 0)) continue;
      const f = smoothstep(0, edge, s);
      const haze = grid ? clear * sampleGrid(grid, (x + 0.5) / width, (y + 0.5) / height) : 0;
      const q = Math.max(1 - haze, 0.2);
      const k = 4 * (y * width + x);
      for (let c = 0; c < 3; ++c) g[c] = toGamma(clamp((Math.max(0, src[k + c] - haze) / q) * gain));
      if (N && T) {
        const e = luma(g[0], g[1], g[2]);
        const w = 1 - (2 * clamp(e) - 1) ** 2;
        const n = e + 0.8 * clarity * (N[y * width + x] - T[y * width + x]) * w;
        if (e > 0.02) {
          const ratio = Math.min(4, Math.max(0, n / e));
          for (let c = 0; c < 3; ++c) g[c] *= ratio;
        } else {
          for (let c = 0; c < 3; ++c) g[c] += n - e;
        }
      }
      if (sat !== 0) {
        const e = luma(g[0], g[1], g[2]);
        for (let c = 0; c < 3; ++c) g[c] = e + (g[c] - e) * (1 + sat);
      }
      for (let c = 0; c < 3; ++c) {
        const I = src[k + c];
        d[k + c] = I + (toLinear(clamp(g[c])) - I) * f;
      }
    }
  }
  return out.sanitize();
}

const row = CATALOG_FILTERS.find((f) => f.id === "filter.water-reflection")!;
export const WATER_REFLECTION_FILTER: FilterDefinition = defineFilter({ ...row, process: waterReflection });

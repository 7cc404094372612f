// Histogram counting and drawing for the preview's histogram images and the curve backdrop.
import { provideRenderServices } from "../render/services";
import type { ChannelCounts } from "../render/services";
import type { HistogramWorkerLike } from "../render/histograms";

export interface HistogramStyle {
  background: readonly [number, number, number];
  grid: readonly [number, number, number];
  fill?: readonly [number, number, number];
  gridLines: boolean;
}

export const DEFAULT_HISTOGRAM_STYLE: HistogramStyle = {
  background: [30, 30, 30],
  grid: [44, 44, 44],
  gridLines: true,
};
export const CURVE_BACKDROP: HistogramStyle = {
  background: [58, 58, 58],
  grid: [58, 58, 58],
  fill: [40, 40, 40],
  gridLines: false,
};

const CHANNEL_COLOURS: Record<string, readonly [number, number, number]> = {
  r: [235, 45, 45],
  g: [70, 215, 60],
  b: [45, 70, 255],
  l: [205, 205, 205],
};

export interface Counts extends ChannelCounts {
  r: Uint32Array;
  g: Uint32Array;
  b: Uint32Array;
  l: Uint32Array;
}

export function channelCounts(bytes: Uint8Array, stride: number): Counts {
  const r = new Uint32Array(256);
  const g = new Uint32Array(256);
  const b = new Uint32Array(256);
  const l = new Uint32Array(256);
  const step = Math.max(1, Math.floor(stride));
  for (let f = 0; f + 2 < bytes.length; f += step) {
    const red = bytes[f];
    const green = bytes[f + 1];
    const blue = bytes[f + 2];
    r[red]++;
    g[green]++;
    b[blue]++;
    l[Math.min(255, Math.round(0.2126 * red + 0.7152 * green + 0.0722 * blue))]++;
  }
  return { r, g, b, l };
}

const WEIGHTS = [1, 2, 3, 2, 1];

function smooth(counts: ArrayLike<number>): Float64Array {
  const out = new Float64Array(256);
  for (let i = 0; i < 256; i++) {
    let sum = 0;
    let weight = 0;
    for (let k = -2; k <= 2; k++) {
      const j = i + k;
      if (j < 0 || j > 255) continue;
      sum += counts[j] * WEIGHTS[k + 2];
      weight += WEIGHTS[k + 2];
    }
    out[i] = sum / weight;
  }
  return out;
}

export function drawHistogram(
  counts: ChannelCounts,
  channel: string,
  width = 256,
  height = 100,
  style: unknown = DEFAULT_HISTOGRAM_STYLE,
): Uint8Array {
  const s = (style as HistogramStyle | undefined) ?? DEFAULT_HISTOGRAM_STYLE;
  const names = channel === "rgb" ? ["r", "g", "b"] : [channel];
  const drawn = names
    .filter((n) => n in CHANNEL_COLOURS)
    .map((n) => ({
      name: n,
      smoothed: smooth((counts as unknown as Record<string, ArrayLike<number>>)[n]),
    }));
  let scale = 0;
  for (const d of drawn) for (let i = 2; i <= 253; i++) scale = Math.max(scale, Math.sqrt(d.smoothed[i]));
  scale = Math.max(1, scale);
  const bars = drawn.map((d) => {
    const bar = new Float64Array(256);
    for (let i = 0; i < 256; i++)
      bar[i] = Math.min(height, Math.round((Math.sqrt(d.smoothed[i]) / scale) * height));
    return { colour: s.fill ?? CHANNEL_COLOURS[d.name], bar };
  });
  const gridCols = s.gridLines
    ? [Math.round(width / 4), Math.round(width / 2), Math.round((3 * width) / 4)]
    : [];
  const out = new Uint8Array(width * height * 3);
  for (let c = 0; c < width; c++) {
    const bin = Math.min(255, Math.floor((c / width) * 256));
    const gridColumn = gridCols.includes(c);
    for (let row = 0; row < height; row++) {
      const level = height - 1 - row;
      let red = 0,
        green = 0,
        blue = 0,
        any = false;
      for (const b of bars) {
        if (b.bar[bin] > level) {
          any = true;
          red += b.colour[0];
          green += b.colour[1];
          blue += b.colour[2];
        }
      }
      const colour = any
        ? [Math.min(255, red), Math.min(255, green), Math.min(255, blue)]
        : gridColumn
          ? s.grid
          : s.background;
      const o = (row * width + c) * 3;
      out[o] = colour[0];
      out[o + 1] = colour[1];
      out[o + 2] = colour[2];
    }
  }
  return out;
}

// The histogram worker's script, bundled beside the page.
export const HISTOGRAM_WORKER_SCRIPT = "histograms.js";

// Lets the page's renders draw histogram sets with these functions, in the worker when the
// page can start one.
export function provideHistograms(): void {
  const histogramWorker =
    typeof Worker === "function"
      ? () => new Worker(HISTOGRAM_WORKER_SCRIPT) as unknown as HistogramWorkerLike
      : null;
  provideRenderServices({ channelCounts, drawHistogram, curveBackdrop: CURVE_BACKDROP, histogramWorker });
}

// Pro contrast and tonal contrast on the page: the gamma luma corrected against the whole
// picture's histogram and mid-tones (pro contrast) or pushed away from a blurred base by tone
// (tonal contrast), applied as one ratio and followed by a saturation step.
import { fastBlurPlane } from "../blur";
import { smoothstep } from "../math";
import { softLimit } from "../tone";
import { clamp, luma, lumaPlane, mapGamma, toGamma, type FilterKernels } from "./kit";
import { applyLumaRatio, choiceValue, saturateAboutLuma } from "./luma-ratio";

export interface ProContrastLevels {
  gain: [number, number, number];
  lo: number;
  hi: number;
}

// The mid-tone sums (R', G', B', count) and the 256-bin gamma luma histogram of every fourth pixel.
export function midtoneHistogram(data: Float32Array): { sums: number[]; bins: Uint32Array } {
  const sums = [0, 0, 0, 0];
  const bins = new Uint32Array(256);
  for (let k = 0; k + 4 <= data.length; k += 16) {
    const r = toGamma(data[k]),
      g = toGamma(data[k + 1]),
      b = toGamma(data[k + 2]);
    const y = luma(r, g, b);
    if (y >= 0.08 && y <= 0.95) {
      sums[0] += r;
      sums[1] += g;
      sums[2] += b;
      sums[3] += 1;
    }
    const pos = Math.floor(255 * y + 0.5);
    bins[pos > 0 ? Math.min(255, pos) : 0]++;
  }
  return { sums, bins };
}

// Grey-world gains (a channel whose gain would not be finite keeps 1) and the black and white
// points at 0.5 % and 99.5 % of the histogram.
export function proContrastLevels(sums: number[], bins: ArrayLike<number>, cc: number): ProContrastLevels {
  const gain: [number, number, number] = [1, 1, 1];
  const n = sums[3];
  if (n > 0 && cc > 0) {
    const mean = (sums[0] + sums[1] + sums[2]) / (3 * n);
    for (let c = 0; c < 3; ++c) {
      const g = 1 + (mean / (sums[c] / n) - 1) * cc;
      gain[c] = Number.isFinite(g) ? g : 1;
    }
  }
  let total = 0;
  for (let i = 0; i < bins.length; ++i) total += bins[i];
  const level = (share: number) => {
    let running = 0;
    for (let i = 0; i < bins.length; ++i) {
      running += bins[i];
      if (running >= share * total) return i / 255;
    }
    return 1;
  };
  const lo = level(0.005);
  return { gain, lo, hi: Math.max(lo + 0.05, level(0.995)) };
}

export const kernels: FilterKernels = {
  "filter.pro-contrast": (image, v, context) => {
    const { width, height } = image;
    const A = v.correctContrast / 100,
      N = v.dynamicContrast / 100,
      s = 1 + 0.15 * N;
    const { sums, bins } = midtoneHistogram(image.data);
    const { gain, lo, hi } = proContrastLevels(sums, bins, v.correctCast / 100);
    const base = fastBlurPlane(
      lumaPlane(image),
      width,
      height,
      Math.max(3, 0.02 * Math.max(width, height)),
      context?.signal,
    );
    const power = 1 / (1 + 0.2 * A);
    return mapGamma(image, context, (rgb, _x, _y, i) => {
      rgb[0] *= gain[0];
      rgb[1] *= gain[1];
      rgb[2] *= gain[2];
      const l = luma(rgb[0], rgb[1], rgb[2]);
      const range = clamp((l - lo) / (hi - lo));
      const d = clamp(l + (range - l) * A);
      const e = 1 - d;
      let u = Math.pow(d, power) + 0.3 * A * d * (e * e * e);
      const w = 1 - 0.6 * (2 * u - 1) * (2 * u - 1);
      u = clamp(u + 1.3 * N * softLimit(l - base[i], 0.2) * w);
      return saturateAboutLuma(applyLumaRatio(rgb, l, u), s);
    });
  },

  "filter.tonal-contrast": (image, v, context) => {
    const { width, height } = image;
    const type = choiceValue(v.type);
    const f = type === 2 ? 0.03 : type === 1 ? 0.012 : 0.004;
    const luma = lumaPlane(image);
    const base = fastBlurPlane(
      luma,
      width,
      height,
      Math.max(2, f * Math.max(width, height)),
      context?.signal,
    );
    const sh = v.shadows / 100,
      mi = v.midtones / 100,
      hl = v.highlights / 100,
      s = 1 + v.saturation / 100;
    return mapGamma(image, context, (rgb, _x, _y, i) => {
      const y = luma[i];
      const ws = 1 - smoothstep(0.15, 0.5, y),
        wh = smoothstep(0.5, 0.85, y);
      const wm = Math.max(0, 1 - ws - wh);
      const g = 1.6 * (sh * ws + mi * wm + hl * wh);
      return saturateAboutLuma(applyLumaRatio(rgb, y, clamp(y + g * softLimit(y - base[i], 0.15))), s);
    });
  },
};

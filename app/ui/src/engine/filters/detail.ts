// Detail extraction on the page: the gamma luma compared with edge-guarded blurred bases of
// itself, the detail added back with soft limits, applied as one ratio and followed by a
// saturation step.
import { fastBlurPlane } from "../blur";
import type { CancelSignal } from "../cancel";
import { smoothstep } from "../math";
import { softLimit } from "../tone";
import { guardMean } from "./guided";
import { clamp, lumaPlane, mapGamma, type FilterKernels } from "./kit";
import { applyLumaRatio, choiceValue, saturateAboutLuma } from "./luma-ratio";

// The closing contrast step the detail kernels share.
function contrastCurve(z: number, t: number): number {
  return clamp(z + 0.45 * t * (z - 0.5) * z * (1 - z) * 4);
}

function guardedBase(
  luma: Float32Array,
  width: number,
  height: number,
  radius: number,
  haloGuard: number,
  signal?: CancelSignal | null,
): Float32Array {
  return guardMean(
    luma,
    fastBlurPlane(luma, width, height, radius, signal),
    width,
    height,
    radius,
    haloGuard,
    signal,
  );
}

export const kernels: FilterKernels = {
  "filter.bring-out-details": (image, v, context) => {
    const { width, height } = image;
    const signal = context?.signal;
    const S = Math.max(1, Math.max(width, height) / 3000);
    const size = choiceValue(v.size);
    const z0 = size === 0 ? 0.6 : size === 2 ? 1.8 : 1.0;
    const sv = S * z0,
      halo = v.haloGuard / 100;
    const luma = lumaPlane(image);
    const fine = guardedBase(luma, width, height, Math.max(1, 2 * sv), halo, signal);
    const medium = guardedBase(luma, width, height, Math.max(2, 9 * sv), halo, signal);
    const k = 1.5 * (v.micro / 100);
    const micro = k > 0 ? fastBlurPlane(luma, width, height, Math.max(0.6, 0.8 * S), signal) : null;
    let smooth: Float32Array | null = null;
    if (v.protectSmooth > 0) {
      const diff = new Float32Array(luma.length);
      for (let i = 0; i < diff.length; ++i) diff[i] = Math.abs(fine[i] - medium[i]);
      smooth = fastBlurPlane(diff, width, height, Math.max(2, 6 * sv), signal);
    }
    const M = 0.012 * (v.protectSmooth / 100);
    const ah = v.protectHighlights / 100,
      as = v.protectShadows / 100;
    const G = 2.2 * (v.detail / 100),
      T = v.contrast / 100,
      s = 1 + v.saturation / 100;
    return mapGamma(image, context, (rgb, _x, _y, i) => {
      const y = luma[i],
        w = fine[i];
      let d = softLimit(y - w, 0.08) + 0.8 * softLimit(w - medium[i], 0.12);
      if (micro) d += k * softLimit(y - micro[i], 0.05);
      if (smooth) d *= smoothstep(0.5 * M, 2 * M, smooth[i]);
      let g = d * G;
      if (g > 0 && ah > 0) {
        const q = Math.max(0.001, 0.6 * (1 - y));
        g += ah * (q * Math.tanh(g / q) - g);
      } else if (g < 0 && as > 0) {
        const q = Math.max(0.001, 0.6 * y);
        g += as * (-q * Math.tanh(-g / q) - g);
      }
      const z = contrastCurve(clamp(y + g), T);
      return saturateAboutLuma(applyLumaRatio(rgb, y, z), s);
    });
  },

  "filter.detail-extractor": (image, v, context) => {
    const { width, height } = image;
    const signal = context?.signal;
    const L = Math.max(width, height);
    const keep = v.look >= 0.5;
    const radius = choiceValue(v.radius);
    const f = keep
      ? radius === 0
        ? 0.006
        : radius === 2
          ? 0.035
          : 0.015
      : radius === 0
        ? 0.005
        : radius === 2
          ? 0.029
          : 0.0125;
    const r = Math.max(2, f * L);
    const luma = lumaPlane(image);
    const squares = new Float32Array(luma.length);
    for (let i = 0; i < luma.length; ++i) squares[i] = luma[i] * luma[i];
    const q2 = fastBlurPlane(squares, width, height, r, signal);
    const base = guardedBase(luma, width, height, r, v.haloGuard / 100, signal);
    const broad = fastBlurPlane(luma, width, height, Math.max(4, 0.05 * L), signal);
    const b = keep ? 1.6 * (v.extract / 100) : v.extract / 100;
    const T = v.contrast / 100,
      s = 1 + v.saturation / 100,
      sh = v.shadows / 100,
      hl = v.highlights / 100;
    return mapGamma(image, context, (rgb, _x, _y, i) => {
      const y = luma[i],
        u = base[i],
        B = broad[i];
      const sd = Math.sqrt(Math.max(0, q2[i] - u * u));
      let z: number;
      if (keep) {
        const e = 0.1 / (sd + 0.04);
        const t = 1 - 0.7 * (2 * y - 1) * (2 * y - 1);
        z = clamp(y + b * softLimit((y - u) * e, 0.3) * t);
        z = contrastCurve(z, T);
        if (sh > 0) z = clamp(z + 0.4 * sh * (1 - z) * (1 - smoothstep(0, 0.45, B)) * z * 2);
        if (hl > 0) z = clamp(z - 0.4 * hl * z * smoothstep(0.55, 1, B) * (1 - z) * 2);
      } else {
        const e = 10.12 / (1 + Math.pow(sd / 0.0557, 4.26));
        z = clamp(y + b * softLimit((y - u) * e, 0.1452) - 0.58 * b * (u - 0.4987));
        z = clamp(z + 0.205 * sh * (1 - smoothstep(0, 0.45, B)) * (1 - z) * z * 2);
        z = clamp(z - 0.929 * hl * smoothstep(0.55, 1, B) * (1 - z) * z * 2);
        z = contrastCurve(z, T);
      }
      return saturateAboutLuma(applyLumaRatio(rgb, y, z), s);
    });
  },
};

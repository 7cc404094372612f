// Local contrast and sharpening on the page: the gamma luma pushed away from a blurred base of
// itself, applied to the colour as one ratio.
import { fastBlurPlane } from "../blur";
import { softLimit } from "../tone";
import { guardMean } from "./guided";
import { clamp, lumaPlane, mapGamma, type FilterKernels } from "./kit";
import { applyLumaRatio } from "./luma-ratio";

export const kernels: FilterKernels = {
  "filter.local-contrast": (image, v, context) => {
    const { width, height } = image;
    const signal = context?.signal;
    const r = Math.max(2, (0.004 + 0.03 * (v.radius / 100)) * Math.max(width, height));
    const luma = lumaPlane(image);
    const base = guardMean(
      luma,
      fastBlurPlane(luma, width, height, r, signal),
      width,
      height,
      r,
      v.haloGuard / 100,
      signal,
    );
    const a = v.amount / 100,
      t = v.protectTones / 100;
    return mapGamma(image, context, (rgb, _x, _y, i) => {
      const y = luma[i];
      const w = 1 - t * (2 * y - 1) * (2 * y - 1);
      return applyLumaRatio(rgb, y, clamp(y + softLimit(y - base[i], 0.18) * 1.1 * a * w));
    });
  },

  "filter.sharpen": (image, v, context) => {
    const { width, height } = image;
    const s = Math.max(1, Math.max(width, height) / 3000);
    const r = Math.max(1, s * (0.6 + 3 * (v.radius / 100)));
    const luma = lumaPlane(image);
    const blurred = fastBlurPlane(luma, width, height, r, context?.signal);
    const a = v.amount / 100,
      tau = 0.08 * (v.threshold / 100);
    return mapGamma(image, context, (rgb, _x, _y, i) => {
      const y = luma[i];
      const d = y - blurred[i];
      if (Math.abs(d) < tau) return rgb;
      return applyLumaRatio(rgb, y, clamp(y + 2.2 * a * d));
    });
  },
};

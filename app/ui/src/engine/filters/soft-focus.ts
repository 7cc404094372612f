// Soft focus on the page: each pixel mixed toward a blurred copy of the picture (each channel
// blurred in gamma) with a glow of the blurred highlights screened over it.
import { fastBlurPlane } from "../blur";
import { smoothstep } from "../math";
import { luma, mapGamma, toGamma, type FilterKernels } from "./kit";

export const kernels: FilterKernels = {
  "filter.soft-focus": (image, v, context) => {
    const { width, height, data } = image;
    const n = width * height;
    const r = Math.max(2, (0.002 + 0.02 * (v.size / 100)) * Math.max(width, height));
    const blurred = [0, 1, 2].map((c) => {
      const plane = new Float32Array(n);
      for (let i = 0; i < n; ++i) plane[i] = toGamma(data[4 * i + c]);
      return fastBlurPlane(plane, width, height, r, context?.signal);
    });
    const h = 0.65 * (v.amount / 100),
      g = v.highlightGlow / 100;
    return mapGamma(image, context, (rgb, _x, _y, i) => {
      const d0 = blurred[0][i],
        d1 = blurred[1][i],
        d2 = blurred[2][i];
      const f = g * smoothstep(0.55, 1, luma(d0, d1, d2));
      const channel = (e: number, d: number) => 1 - (1 - (e + (d - e) * h)) * (1 - 0.6 * d * f);
      rgb[0] = channel(rgb[0], d0);
      rgb[1] = channel(rgb[1], d1);
      rgb[2] = channel(rgb[2], d2);
      return rgb;
    });
  },
};

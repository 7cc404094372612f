// Noise reduction on the page: the noise level measured from the luma, the luma smoothed by a
// guided filter that follows it, the colour differences by guided filters steered by the
// cleaned luma.
import { fastBlurPlane } from "../blur";
import { guidedFilter } from "./guided";
import { luma, mapGamma, toGamma, type FilterKernels } from "./kit";

// The noise level from the luma x and its blur y: the median of |x - y| over every third pixel
// from a 512-bin histogram over 0..0.1, scaled to a standard deviation, times 1.6, kept within
// 0.002..0.08.
export function noiseLevel(x: Float32Array, y: Float32Array): number {
  const bins = new Uint32Array(512);
  let total = 0;
  for (let i = 0; i < x.length; i += 3) {
    const pos = Math.floor((Math.abs(x[i] - y[i]) / 0.1) * 512);
    bins[pos > 0 ? Math.min(511, pos) : 0]++;
    total++;
  }
  let running = 0,
    median = 511;
  for (let i = 0; i < 512; ++i) {
    running += bins[i];
    if (2 * running >= total) {
      median = i;
      break;
    }
  }
  const sigma = ((1.4826 * 1.6 * (median + 0.5)) / 512) * 0.1;
  return Math.min(0.08, Math.max(0.002, sigma));
}

export const kernels: FilterKernels = {
  "filter.noise-reduction": (image, v, context) => {
    const { width, height } = image;
    const signal = context?.signal;
    const n = width * height,
      d = image.data;
    const lum = v.luminance / 100,
      col = v.color / 100,
      det = v.detail / 100;
    const scale = Math.max(0.35, Math.max(width, height) / 3000);

    const triplets = new Float32Array(3 * n);
    const x = new Float32Array(n);
    for (let i = 0; i < n; ++i) {
      triplets[3 * i] = toGamma(d[4 * i]);
      triplets[3 * i + 1] = toGamma(d[4 * i + 1]);
      triplets[3 * i + 2] = toGamma(d[4 * i + 2]);
      x[i] = luma(triplets[3 * i], triplets[3 * i + 1], triplets[3 * i + 2]);
    }
    const sigma = noiseLevel(x, fastBlurPlane(x, width, height, 1, signal));

    let p: Float32Array = x;
    if (lum > 0) {
      const e = sigma * (0.8 + 3.2 * lum);
      p = guidedFilter(x, x, width, height, Math.max(0.8, (1.2 + 4 * lum) * scale), e * e, signal);
    }
    let nb: Float32Array | null = null,
      nr: Float32Array | null = null;
    if (col > 0) {
      const rc = Math.max(1, (2 + 8 * col) * scale);
      const cb = new Float32Array(n),
        cr = new Float32Array(n);
      for (let i = 0; i < n; ++i) {
        cb[i] = triplets[3 * i + 2] - x[i];
        cr[i] = triplets[3 * i] - x[i];
      }
      nb = guidedFilter(p, cb, width, height, rc, 0.0004, signal);
      nr = guidedFilter(p, cr, width, height, rc, 0.0004, signal);
    }

    const mix = 1 - lum + 0.4 * lum * det;
    const k = Math.min(1, col);
    return mapGamma(image, context, (rgb, _x, _y, i) => {
      const xi = x[i],
        pi = p[i];
      let db = rgb[2] - xi,
        dr = rgb[0] - xi;
      if (nb && nr) {
        db += (nb[i] - db) * k;
        dr += (nr[i] - dr) * k;
      }
      const o = pi + (xi - pi) * mix;
      const red = o + dr,
        blue = o + db;
      rgb[0] = red;
      rgb[1] = (o - 0.2126 * red - 0.0722 * blue) / 0.7152;
      rgb[2] = blue;
      return rgb;
    });
  },
};

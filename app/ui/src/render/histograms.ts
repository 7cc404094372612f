// The histogram images of a preview: one per channel and the curve backdrop, as PNG data URLs.
import { encodeDataUrl } from "./encode";
import { renderServices } from "./services";

export const HISTOGRAM_CHANNELS = ["rgb", "r", "g", "b", "l"] as const;
export const HISTOGRAM_IMAGE_WIDTH = 256;
export const HISTOGRAM_IMAGE_HEIGHT = 100;
export const CURVE_SIZE = 256;

export type HistogramSet = Record<string, string>;

export function rgbToRgba(rgb: Uint8Array, width: number, height: number): Uint8Array {
  const n = width * height;
  const out = new Uint8Array(n * 4);
  for (let p = 0; p < n; p++) {
    out[p * 4] = rgb[p * 3];
    out[p * 4 + 1] = rgb[p * 3 + 1];
    out[p * 4 + 2] = rgb[p * 3 + 2];
    out[p * 4 + 3] = 255;
  }
  return out;
}

export function histogramSet(bytes: Uint8Array): HistogramSet {
  const { channelCounts, drawHistogram, curveBackdrop } = renderServices();
  if (!channelCounts || !drawHistogram) return {};
  const counts = channelCounts(bytes, 4);
  const set: HistogramSet = {};
  for (const channel of HISTOGRAM_CHANNELS) {
    const rgb = drawHistogram(counts, channel);
    set[channel] = encodeDataUrl(rgbToRgba(rgb, HISTOGRAM_IMAGE_WIDTH, HISTOGRAM_IMAGE_HEIGHT),
                                 HISTOGRAM_IMAGE_WIDTH, HISTOGRAM_IMAGE_HEIGHT, true);
  }
  const curve = drawHistogram(counts, "l", CURVE_SIZE, CURVE_SIZE, curveBackdrop);
  set.curve = encodeDataUrl(rgbToRgba(curve, CURVE_SIZE, CURVE_SIZE), CURVE_SIZE, CURVE_SIZE, true);
  return set;
}

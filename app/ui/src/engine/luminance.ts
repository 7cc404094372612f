// Multi-scale split of an image's linear luminance.
import type { CancelSignal } from "./cancel";
import { gaussianBlurPlane } from "./blur";
import type { ImageBuffer } from "./image-buffer";

export interface LuminanceLayers {
  luminance: Float32Array;
  fine: Float32Array;
  medium: Float32Array;
  large: Float32Array;
  base: Float32Array;
}

export function decomposeLuminance(
  image: ImageBuffer,
  radii: readonly [number, number, number],
  cancel?: CancelSignal | null,
): LuminanceLayers {
  const { width, height, data } = image;
  const n = width * height;
  const luminance = new Float32Array(n);
  for (let i = 0; i < n; ++i)
    luminance[i] = 0.2126 * data[4 * i] + 0.7152 * data[4 * i + 1] + 0.0722 * data[4 * i + 2];
  const g1 = gaussianBlurPlane(luminance, width, height, radii[0], cancel);
  const g2 = gaussianBlurPlane(luminance, width, height, radii[1], cancel);
  const g3 = gaussianBlurPlane(luminance, width, height, radii[2], cancel);
  const fine = new Float32Array(n);
  const medium = new Float32Array(n);
  const large = new Float32Array(n);
  for (let i = 0; i < n; ++i) {
    fine[i] = luminance[i] - g1[i];
    medium[i] = g1[i] - g2[i];
    large[i] = g2[i] - g3[i];
  }
  return { luminance, fine, medium, large, base: g3 };
}

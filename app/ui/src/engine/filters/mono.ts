// Page kernels of the black-and-white and film family: monochrome through a lens with a toner
// (bw and sepia), duotone and the old photo.
import { processBasic } from "../adjust/basic";
import { validateBasic } from "../adjust/basic-params";
import type { ProcessOptions } from "../effect";
import type { ImageBuffer } from "../image-buffer";
import { clamp } from "../math";
import { splitTone } from "./colour";
import { hueColor, mapGamma, type FilterKernels, type FilterValues } from "./kit";

function monoContrast(y: number, contrast: number): number {
  return clamp(y + 4 * (0.45 * contrast) * (y - 0.5) * y * (1 - y));
}

function monoToner(image: ImageBuffer, v: FilterValues, context: ProcessOptions): ImageBuffer {
  const lens = hueColor(v.filterHue);
  const mean = (lens[0] + lens[1] + lens[2]) / 3;
  const k = (0.9 * v.filterStrength) / 100;
  const wr = Math.max(0, 0.3 + k * (lens[0] - mean));
  const wg = Math.max(0, 0.59 + k * (lens[1] - mean));
  const wb = Math.max(0, 0.11 + k * (lens[2] - mean));
  const s = wr + wg + wb;
  const gain = Math.pow(2, (0.8 * v.brightness) / 100);
  const contrast = v.contrast / 100,
    toner = v.tonerStrength / 100;
  return mapGamma(image, context, (rgb) => {
    let y = (wr * rgb[0] + wg * rgb[1] + wb * rgb[2]) / s;
    y = monoContrast(clamp(y * gain), contrast);
    rgb[0] = y;
    rgb[1] = y;
    rgb[2] = y;
    return toner === 0 ? rgb : splitTone(rgb, v.tonerHue, toner, v.tonerHue, 0.7 * toner, 0);
  });
}

function duotone(image: ImageBuffer, v: FilterValues, context: ProcessOptions): ImageBuffer {
  const strength = v.strength / 100,
    contrast = v.contrast / 100;
  return mapGamma(image, context, (rgb) => {
    const y = monoContrast(clamp(0.39 * rgb[0] + 0.59 * rgb[1] + 0.02 * rgb[2]), contrast);
    rgb[0] = y;
    rgb[1] = y;
    rgb[2] = y;
    return splitTone(rgb, v.highlightHue, strength, v.shadowHue, strength, 0);
  });
}

function oldPhoto(image: ImageBuffer, v: FilterValues, context: ProcessOptions): ImageBuffer {
  const age = v.age;
  const based = processBasic(
    image,
    validateBasic({
      saturation: -0.7 * age,
      contrast: -0.3 * age,
      fade: 0.45 * age,
      whites: -0.2 * age,
      curveShadows: 0.3 * age,
      vignette: -0.5 * age,
      grain: v.grain,
    }),
    context,
  );
  return mapGamma(based, context, (rgb) =>
    splitTone(rgb, v.toneHue, (0.9 * age) / 100, v.toneHue + 10, (0.7 * age) / 100, 0),
  );
}

export const kernels: FilterKernels = {
  "filter.bw": monoToner,
  "filter.sepia": monoToner,
  "filter.duotone": duotone,
  "filter.old-photo": oldPhoto,
};

// What the page's detail and contrast kernels share: a new gamma luma applied to the colour as
// one ratio, the saturation step about the luma, and the reading of their choice parameters.
import { luma } from "./kit";

// rgb scaled in place by target / y, or left as it is when y <= 0.0001.
export function applyLumaRatio(rgb: number[], y: number, target: number): number[] {
  const k = y > 0.0001 ? target / y : 1;
  rgb[0] *= k;
  rgb[1] *= k;
  rgb[2] *= k;
  return rgb;
}

// Each channel moved away from the colour's luma Q by the factor s, in place.
export function saturateAboutLuma(rgb: number[], s: number): number[] {
  const q = luma(rgb[0], rgb[1], rgb[2]);
  rgb[0] = q + (rgb[0] - q) * s;
  rgb[1] = q + (rgb[1] - q) * s;
  rgb[2] = q + (rgb[2] - q) * s;
  return rgb;
}

// A choice parameter truncated toward zero; NaN reads as 0.
export function choiceValue(v: number): number {
  return Number.isNaN(v) ? 0 : Math.trunc(v);
}

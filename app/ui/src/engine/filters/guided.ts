// The guided filter and the halo guard of the page's detail filters, every mean a
// `fastBlurPlane` of the caller's radius.
import { fastBlurPlane } from "../blur";
import type { CancelSignal } from "../cancel";

// The regularisation the halo guard uses.
export const HALO_GUARD_EPS = 0.0225;

// The edge-preserving smoothing of `input` steered by `guide` (both width x height).
export function guidedFilter(
  guide: Float32Array,
  input: Float32Array,
  width: number,
  height: number,
  radius: number,
  eps: number,
  cancel?: CancelSignal | null,
): Float32Array {
  const n = width * height;
  const squares = new Float32Array(n),
    products = new Float32Array(n);
  for (let i = 0; i < n; ++i) {
    squares[i] = guide[i] * guide[i];
    products[i] = guide[i] * input[i];
  }
  const meanI = fastBlurPlane(guide, width, height, radius, cancel);
  const meanP = fastBlurPlane(input, width, height, radius, cancel);
  const meanII = fastBlurPlane(squares, width, height, radius, cancel);
  const meanIP = fastBlurPlane(products, width, height, radius, cancel);
  const a = new Float32Array(n),
    b = new Float32Array(n);
  for (let i = 0; i < n; ++i) {
    const mi = meanI[i],
      mp = meanP[i];
    const variance = Math.max(meanII[i] - mi * mi, 0);
    const ai = (meanIP[i] - mi * mp) / (variance + eps);
    a[i] = ai;
    b[i] = mp - ai * mi;
  }
  const meanA = fastBlurPlane(a, width, height, radius, cancel);
  const meanB = fastBlurPlane(b, width, height, radius, cancel);
  const out = new Float32Array(n);
  for (let i = 0; i < n; ++i) out[i] = Math.fround(meanA[i] * guide[i]) + meanB[i];
  return out;
}

// The base moved toward the guided filter of the luma by `haloGuard` (0..1); the base itself
// when haloGuard <= 0. `radius` is the one the base was blurred with.
export function guardMean(
  luma: Float32Array,
  base: Float32Array,
  width: number,
  height: number,
  radius: number,
  haloGuard: number,
  cancel?: CancelSignal | null,
): Float32Array {
  if (!(haloGuard > 0)) return base;
  const g = guidedFilter(luma, luma, width, height, radius, HALO_GUARD_EPS, cancel);
  const out = new Float32Array(base.length);
  for (let i = 0; i < base.length; ++i) out[i] = base[i] + haloGuard * (g[i] - base[i]);
  return out;
}

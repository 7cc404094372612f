// Tone helpers of the page's adjustments.
import { smoothstep } from "./math";

export function highlightProtection(v: number, amount: number): number {
  return 1 - smoothstep(0.55, 1, v) * Math.min(1, Math.max(0, amount));
}

export function shadowProtection(v: number, amount: number): number {
  return 1 - (1 - smoothstep(0, 0.35, v)) * Math.min(1, Math.max(0, amount));
}

export function softLimit(x: number, limit: number): number {
  const l = Math.max(1e-6, limit);
  return l * tanhFast(x / l);
}

// The hyperbolic tangent through one exponential (within a few units in the last place of
// Math.tanh, and faster): the series near 0, where e^2x - 1 would cancel, and +-1 far out.
function tanh(x: number): number {
  const a = Math.abs(x);
  if (!(a < 19)) return x !== x ? x : x > 0 ? 1 : -1;
  if (a < 0.0003) return x - (x * x * x) / 3;
  const e = Math.exp(2 * x);
  return (e - 1) / (e + 1);
}

// The same within 1e-9 and without an exponential, for the per-pixel loops: cubic Hermite
// interpolation between exact values (with their slopes 1 - tanh^2) at steps of 1/64 up to 19,
// where tanh reaches 1 in double precision. The error bound, step^4 / 384 times the largest
// fourth derivative, is about 6.4e-10. (The tables are made in a closure, where compiled loops
// read them as constants; bundled, a module's top-level constants become variables.)
export const tanhFast = hermiteTanh();

function hermiteTanh(): (x: number) => number {
  const TANH_STEPS = 64;
  const TANH_VALUES = new Float64Array(19 * TANH_STEPS + 2);
  const TANH_SLOPES = new Float64Array(19 * TANH_STEPS + 2);
  for (let i = 0; i < TANH_VALUES.length; ++i) {
    const v = tanh(i / TANH_STEPS);
    TANH_VALUES[i] = v;
    TANH_SLOPES[i] = (1 - v * v) / TANH_STEPS;
  }
  return (x: number): number => {
    const a = Math.abs(x);
    if (!(a < 19)) return tanh(x);
    const s = a * TANH_STEPS;
    const i = s | 0;
    const t = s - i,
      t2 = t * t,
      t3 = t2 * t;
    const v =
      (2 * t3 - 3 * t2 + 1) * TANH_VALUES[i] +
      (t3 - 2 * t2 + t) * TANH_SLOPES[i] +
      (3 * t2 - 2 * t3) * TANH_VALUES[i + 1] +
      (t3 - t2) * TANH_SLOPES[i + 1];
    return x < 0 ? -v : v;
  };
}

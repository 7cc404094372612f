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
  return l * tanh(x / l);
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

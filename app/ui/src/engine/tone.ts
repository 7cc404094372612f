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
  return l * Math.tanh(x / l);
}

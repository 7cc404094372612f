// Numeric helpers shared by the page's effects.

// x limited to lo..hi; a non-finite x gives lo.
export function clamp(x: number, lo = 0, hi = 1): number {
  if (!Number.isFinite(x)) return lo;
  return Math.min(hi, Math.max(lo, x));
}

// clamp(x) with the default range, as one chain of tests (the same results, for -0, NaN and
// both infinities too); cheaper in per-pixel loops.
export function clampUnit(x: number): number {
  return x > 0 ? (x < 1 ? x : x === Infinity ? 0 : 1) : 0;
}

export function lerp(a: number, b: number, t: number): number {
  return a + (b - a) * clamp(t);
}

// A step at e0 when the edges meet, else the clamped cubic.
export function smoothstep(e0: number, e1: number, x: number): number {
  if (e0 === e1) return x < e0 ? 0 : 1;
  const r = clampUnit((x - e0) / (e1 - e0));
  return r * r * (3 - 2 * r);
}

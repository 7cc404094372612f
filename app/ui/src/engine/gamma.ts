// The gamma 2.2 encoding of the page's tone and colour work, with exact powers.

export function toGamma(v: number): number {
  return v > 0 ? Math.pow(v, 1 / 2.2) : 0;
}

export function toLinear(v: number): number {
  return v > 0 ? Math.pow(Math.min(v, 1), 2.2) : 0;
}

// The gamma 2.2 encoding of the page's tone and colour work.

// Exact powers: encode v <= 0 -> 0, else v^(1/2.2); decode v <= 0 -> 0, else min(v, 1)^2.2.
export function toGamma(v: number): number {
  return v > 0 ? Math.pow(v, 1 / 2.2) : 0;
}

export function toLinear(v: number): number {
  return v > 0 ? Math.pow(Math.min(v, 1), 2.2) : 0;
}

// The same two conversions through 8193-entry tables, for the per-pixel loops of the big
// renderers: the encode table holds (i/8192)^(1/1.1) and is read at 8192 * sqrt(v), which is
// v^(1/2.2); the decode table holds (i/8192)^2.2. Linear interpolation keeps them within
// 5e-8 of the exact powers (within 1e-5, a few thousandths of an 8-bit level, for linear
// values below 1e-4), at a fraction of the cost of a power per channel.
//
// The tables and the two functions reading them are made inside one function: bundled, a
// module's top-level constants become variables, which compiled loops read and check again at
// every use, while constants of a closure are folded into the code.
function fastConversions() {
  const SIZE = 8192;
  const ENCODE = new Float64Array(SIZE + 1);
  const DECODE = new Float64Array(SIZE + 1);
  for (let i = 0; i < SIZE; ++i) {
    ENCODE[i] = Math.pow(i / SIZE, 1 / 1.1);
    DECODE[i] = Math.pow(i / SIZE, 2.2);
  }
  ENCODE[SIZE] = 1;
  DECODE[SIZE] = 1;
  return {
    toGammaFast(v: number): number {
      if (!(v > 0)) return 0;
      if (v > 1) return Math.pow(v, 1 / 2.2);
      const s = SIZE * Math.sqrt(v);
      const i = s < SIZE - 1 ? s | 0 : SIZE - 1;
      return ENCODE[i] + (ENCODE[i + 1] - ENCODE[i]) * (s - i);
    },
    // Decodes a value already limited to 0..1 (anything else reads as its nearer end; NaN as 0).
    toLinearFast(v: number): number {
      if (!(v > 0)) return 0;
      if (v >= 1) return 1;
      const s = SIZE * v;
      const i = s < SIZE - 1 ? s | 0 : SIZE - 1;
      return DECODE[i] + (DECODE[i + 1] - DECODE[i]) * (s - i);
    },
  };
}

export const { toGammaFast, toLinearFast } = fastConversions();

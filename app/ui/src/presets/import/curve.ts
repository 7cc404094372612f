// A tone curve given as points on the 0..255 scale, as a function on 0..1: monotone cubic
// interpolation (Fritsch–Carlson), flat beyond the end points.
export function curveFunction(points: readonly number[]): (x: number) => number {
  const xs: number[] = [];
  const ys: number[] = [];
  for (let i = 0; i + 1 < points.length; i += 2) {
    const x = points[i] / 255,
      y = points[i + 1] / 255;
    if (!Number.isFinite(x) || !Number.isFinite(y)) continue;
    if (xs.length > 0 && !(x > xs[xs.length - 1])) continue;
    xs.push(x);
    ys.push(y);
  }
  const n = xs.length;
  if (n < 2) return (x) => Math.min(1, Math.max(0, x));
  const d: number[] = [];
  for (let k = 0; k < n - 1; k++) d.push((ys[k + 1] - ys[k]) / (xs[k + 1] - xs[k]));
  const m: number[] = new Array(n);
  m[0] = d[0];
  m[n - 1] = d[n - 2];
  for (let k = 1; k < n - 1; k++) m[k] = d[k - 1] * d[k] <= 0 ? 0 : (d[k - 1] + d[k]) / 2;
  for (let k = 0; k < n - 1; k++) {
    if (d[k] === 0) {
      m[k] = 0;
      m[k + 1] = 0;
      continue;
    }
    const a = m[k] / d[k],
      b = m[k + 1] / d[k];
    const s = a * a + b * b;
    if (s > 9) {
      const t = 3 / Math.sqrt(s);
      m[k] = t * a * d[k];
      m[k + 1] = t * b * d[k];
    }
  }
  const clamp01 = (v: number) => Math.min(1, Math.max(0, v));
  return (x: number) => {
    if (x <= xs[0]) return clamp01(ys[0]);
    if (x >= xs[n - 1]) return clamp01(ys[n - 1]);
    // the first segment whose right end is not left of x
    let lo = 0,
      hi = n - 2;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (xs[mid + 1] < x) lo = mid + 1;
      else hi = mid;
    }
    const k = lo;
    const h = xs[k + 1] - xs[k];
    const t = (x - xs[k]) / h,
      t2 = t * t,
      t3 = t2 * t;
    return clamp01(
      (2 * t3 - 3 * t2 + 1) * ys[k] +
        (t3 - 2 * t2 + t) * h * m[k] +
        (-2 * t3 + 3 * t2) * ys[k + 1] +
        (t3 - t2) * h * m[k + 1],
    );
  };
}

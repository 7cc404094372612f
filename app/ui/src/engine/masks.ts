// Local masks of the page's compatibility pipeline: the same parameters and weights as the
// native engine's masks, without AI maps (every AI region weighs 0 here).
import { linearToSrgb } from "./color";

export const N0 = 8;
export const FOCUS_KIND = 22;
export const LUM_BANDS = {
  highlights: [60, 100],
  midtones: [30, 70],
  shadows: [0, 35],
} as const;

export interface MaskPoint {
  x: number;
  y: number;
  size: number;
  minus: boolean;
}

export interface PageMask {
  kind: 1 | 2 | 3;
  useEllipse: boolean;
  useGradient: boolean;
  usePoints: boolean;
  useAi: boolean;
  useLum: boolean;
  lumLo: number;
  lumHi: number;
  lumSoft: number;
  aiKind: number;
  overlap: boolean;
  points: MaskPoint[];
  range: number;
  invert: boolean;
  x: number;
  y: number;
  w: number;
  h: number;
  angle: number;
  feather: number;
  x1: number;
  y1: number;
  x2: number;
  y2: number;
}

export type MaskParameters = Readonly<Record<string, unknown>>;

const COMPONENTS = ["maskUseEllipse", "maskUseGradient", "maskUsePoints", "maskUseAi", "maskUseLum"] as const;

function has(p: MaskParameters, key: string): boolean {
  return Object.prototype.hasOwnProperty.call(p, key);
}

// The value under `key` as a number: true 1, false and null 0, a numeric text its number;
// anything else (absent, NaN, objects) gives the fallback.
function num(p: MaskParameters, key: string, fallback: number): number {
  if (!has(p, key)) return fallback;
  const v = p[key];
  let n: number;
  if (typeof v === "number") n = v;
  else if (typeof v === "boolean") n = v ? 1 : 0;
  else if (v === null) n = 0;
  else if (typeof v === "string") n = v.trim() === "" ? NaN : Number(v);
  else n = NaN;
  return Number.isFinite(n) ? n : fallback;
}

function on(p: MaskParameters, key: string): boolean {
  return num(p, key, 0) >= 0.5;
}

function unit(v: number): number {
  return v < 0 ? 0 : v > 1 ? 1 : v;
}

export function readMask(parameters: MaskParameters | null | undefined): PageMask | null {
  if (!parameters || typeof parameters !== "object") return null;
  const p = parameters;
  const points: MaskPoint[] = [];
  for (let i = 0; i < N0; ++i) {
    if (!on(p, `maskP${i}On`)) continue;
    points.push({
      x: num(p, `maskP${i}X`, 50) / 100,
      y: num(p, `maskP${i}Y`, 50) / 100,
      size: Math.max(num(p, `maskP${i}S`, 15) / 100, 0.005),
      minus: on(p, `maskP${i}Neg`),
    });
  }
  let useEllipse: boolean, useGradient: boolean, usePoints: boolean, useAi: boolean, useLum: boolean;
  if (COMPONENTS.some((k) => has(p, k))) {
    useEllipse = on(p, "maskUseEllipse");
    useGradient = on(p, "maskUseGradient");
    usePoints = on(p, "maskUsePoints");
    useAi = on(p, "maskUseAi");
    useLum = on(p, "maskUseLum");
  } else {
    // The older single-shape form.
    const type = roundHalfAway(num(p, "maskType", 0));
    useEllipse = type === 1;
    useGradient = type === 2;
    usePoints = type === 3;
    useAi = false;
    useLum = false;
  }
  if (!(useEllipse || useGradient || usePoints || useAi || useLum)) return null;
  const lo = num(p, "maskLumLo", 60);
  const hi = num(p, "maskLumHi", 100);
  return {
    kind: useEllipse ? 1 : useGradient ? 2 : 3,
    useEllipse,
    useGradient,
    usePoints,
    useAi,
    useLum,
    lumLo: unit(Math.min(lo, hi) / 100),
    lumHi: unit(Math.max(lo, hi) / 100),
    lumSoft: unit(num(p, "maskLumSoft", 25) / 100) / 2,
    aiKind: Math.min(22, Math.max(1, Math.round(num(p, "maskAiKind", 1)))),
    overlap: on(p, "maskCombine"),
    points,
    range: unit(num(p, "maskRange", 40) / 100),
    invert: on(p, "maskInvert"),
    x: num(p, "maskX", 50) / 100,
    y: num(p, "maskY", 50) / 100,
    w: Math.max(num(p, "maskW", 30) / 100, 0.005),
    h: Math.max(num(p, "maskH", 30) / 100, 0.005),
    angle: (num(p, "maskAngle", 0) * Math.PI) / 180,
    feather: unit(num(p, "maskFeather", 50) / 100),
    x1: num(p, "maskX1", 50) / 100,
    y1: num(p, "maskY1", 20) / 100,
    x2: num(p, "maskX2", 50) / 100,
    y2: num(p, "maskY2", 60) / 100,
  };
}

function roundHalfAway(v: number): number {
  return v < 0 ? -Math.round(-v) : Math.round(v);
}

export interface MaskUse {
  ellipse: boolean;
  gradient: boolean;
  points: boolean;
  ai: boolean;
  lum: boolean;
}

export function maskUse(parameters: MaskParameters | null | undefined): MaskUse {
  const m = readMask(parameters);
  return {
    ellipse: !!m && m.useEllipse,
    gradient: !!m && m.useGradient,
    points: !!m && m.usePoints,
    ai: !!m && m.useAi,
    lum: !!m && m.useLum,
  };
}

// Mask smoothstep: a step at e0 when the edges meet or cross; a NaN position counts as below.
function step(e0: number, e1: number, t: number): number {
  if (e0 >= e1) return t < e0 ? 0 : 1;
  let s = (t - e0) / (e1 - e0);
  if (Number.isNaN(s)) return 0;
  s = s < 0 ? 0 : s > 1 ? 1 : s;
  return s * s * (3 - 2 * s);
}

// The mean linear colour of the square around each point (three values per point).
export function samplePoints(
  pixels: ArrayLike<number>,
  width: number,
  height: number,
  mask: PageMask,
): number[] {
  const r = Math.max(1, Math.round(0.004 * Math.max(width, height)));
  const out: number[] = [];
  for (const pt of mask.points) {
    const cx = Math.round(pt.x * (width - 1));
    const cy = Math.round(pt.y * (height - 1));
    const x0 = Math.max(cx - r, 0),
      x1 = Math.min(cx + r, width - 1);
    const y0 = Math.max(cy - r, 0),
      y1 = Math.min(cy + r, height - 1);
    if (!Number.isFinite(cx) || !Number.isFinite(cy) || x0 > x1 || y0 > y1) {
      out.push(0, 0, 0);
      continue;
    }
    const sum = [0, 0, 0];
    for (let y = y0; y <= y1; ++y) {
      for (let x = x0; x <= x1; ++x) {
        const i = 4 * (y * width + x);
        for (let c = 0; c < 3; ++c) sum[c] += pixels[i + c] ?? 0;
      }
    }
    const n = (x1 - x0 + 1) * (y1 - y0 + 1);
    out.push(sum[0] / n, sum[1] / n, sum[2] / n);
  }
  return out;
}

export type Colour = readonly [number, number, number] | ArrayLike<number>;

// Encoded colour and its luma, as the colour-range test compares them.
function encoded(r: number, g: number, b: number): [number, number, number, number] {
  const er = linearToSrgb(r),
    eg = linearToSrgb(g),
    eb = linearToSrgb(b);
  return [er, eg, eb, 0.299 * er + 0.587 * eg + 0.114 * eb];
}

export function maskAt(
  column: number,
  row: number,
  width: number,
  height: number,
  mask: PageMask,
  colour?: Colour | null,
  pointColours?: ArrayLike<number> | null,
): number {
  const m = mask;
  if (!(m.useEllipse || m.useGradient || m.usePoints || m.useAi)) return 1;
  const W = width,
    H = height;
  const u = column / Math.max(W - 1, 1);
  const v = row / Math.max(H - 1, 1);
  const a = W / H;
  // The component weights combine as they come: their product (overlap) or the product of
  // their complements (the shapes add up).
  let count = 0,
    product = 1,
    rest = 1;
  const add = (w: number) => {
    count++;
    product *= w;
    rest *= 1 - w;
  };
  let cut = 1;
  if (m.useEllipse) {
    const dx = (u - m.x) * a;
    const dy = v - m.y;
    const c = Math.cos(m.angle),
      s = Math.sin(m.angle);
    const rx = c * dx + s * dy;
    const ry = c * dy - s * dx;
    const ex = rx / (m.w * a),
      ey = ry / m.h;
    const d = Math.sqrt(ex * ex + ey * ey);
    const inner = 1 - (0.02 + 0.98 * m.feather);
    add(1 - step(inner, 1, d));
  }
  if (m.useGradient) {
    const gx = (m.x2 - m.x1) * a;
    const gy = m.y2 - m.y1;
    const len = gx * gx + gy * gy;
    let t = len > 1e-9 ? ((u * a - m.x1 * a) * gx + (v - m.y1) * gy) / len : 0;
    t = Number.isFinite(t) ? unit(t) : 0;
    add(1 - step(0, 1, t));
  }
  if (m.usePoints) {
    if (m.points.length === 0) {
      add(0);
    } else {
      const tol = 0.05 + 0.55 * m.range;
      const longSide = Math.max(W, H);
      let positive = 1;
      let hasPositive = false;
      let pixel: [number, number, number, number] | null = null;
      const testColour = colour != null && pointColours != null;
      for (let i = 0; i < m.points.length; ++i) {
        const pt = m.points[i];
        const ddx = (u - pt.x) * W;
        const ddy = (v - pt.y) * H;
        const reach = Math.sqrt(ddx * ddx + ddy * ddy) / longSide / pt.size;
        const f = step(0, 1, reach < 1 ? reach : 1);
        if (!pt.minus) hasPositive = true;
        if (1 - f <= 0) continue;
        let g = 0;
        if (testColour) {
          const at = (k: number) => {
            const x = pointColours![k];
            return typeof x === "number" ? x : 0;
          };
          if (!pixel) pixel = encoded(colour![0] ?? 0, colour![1] ?? 0, colour![2] ?? 0);
          const q = encoded(at(3 * i), at(3 * i + 1), at(3 * i + 2));
          const cr = pixel[0] - pixel[3] - (q[0] - q[3]);
          const cb = pixel[2] - pixel[3] - (q[2] - q[3]);
          const cy = 0.6 * (pixel[3] - q[3]);
          g = step(tol / 2, tol, Math.sqrt(cr * cr + cb * cb + cy * cy));
        }
        const s = (1 - f) * (1 - g);
        if (pt.minus) cut *= 1 - s;
        else positive *= 1 - s;
      }
      if (hasPositive) add(1 - positive);
    }
  }
  if (m.useAi) add(0);

  const t = count === 0 ? 1 : m.overlap ? product : 1 - rest;
  const w = m.invert ? 1 - cut * t : cut * t;
  return Number.isFinite(w) ? unit(w) : 0;
}

export function lumWeight(mask: PageMask | null, r: number, g: number, b: number): number {
  if (!mask || !mask.useLum) return 1;
  const l = linearToSrgb(0.2126 * r + 0.7152 * g + 0.0722 * b);
  const s = Math.max(mask.lumSoft, 0.001);
  const lower = mask.lumLo <= 0 ? 1 : step(mask.lumLo - s, mask.lumLo + 0.25 * s, l);
  const upper = mask.lumHi >= 1 ? 1 : 1 - step(mask.lumHi - 0.25 * s, mask.lumHi + s, l);
  return lower * upper;
}

// The values the controls write when a shape is switched on (percent and degrees).
export function shapeDefaults(kind: number): Record<string, number> {
  if (kind === 1) return { maskX: 50, maskY: 50, maskW: 30, maskH: 30, maskAngle: 0, maskFeather: 50 };
  if (kind === 3) return { maskRange: 40 };
  return { maskX1: 50, maskY1: 20, maskX2: 50, maskY2: 60 };
}

export function lumDefaults(): Record<string, number> {
  return { maskLumLo: 60, maskLumHi: 100, maskLumSoft: 25 };
}

export function aiDefaults(): Record<string, number> {
  return { maskAiKind: 1, maskDepthNear: 100, maskDepthFar: 60, maskDepthSoft: 20 };
}

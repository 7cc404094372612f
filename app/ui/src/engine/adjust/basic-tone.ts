// Point functions of "core.basic": white balance, light gains, the highlight shoulder and the
// global tone curve.
import { clampUnit } from "../math";
import type { BasicValues } from "./basic-params";
import {
  BLACKS_CRUSH,
  BLACKS_CRUSH_POWER,
  BLACKS_LIFT,
  BLACKS_LIFT_POWER,
  CONTRAST_STRENGTH,
  CURVE_EDGE_SLOPE,
  CURVE_SPLIT_GAP,
  CURVE_ZONE_STRENGTH,
  CURVE_ZONE_WIDTH,
  CURVE_ZONE_WIDTH_MIN,
  FADE_STRENGTH,
  SHOULDER_KNEE,
  SHOULDER_RANGE,
  TEMPERATURE_GAIN,
  TINT_GAIN,
  WHITES_STRENGTH,
} from "./basic-look";

type Knot = readonly [key: number, r: number, g: number, b: number];

// Natural-log gains per channel, keyed by the control's value.
const TEMPERATURE_KNOTS: readonly Knot[] = [
  [-150, 1.3983, 1.5944, 4.3257],
  [-100, 1.1698, 1.0742, 4.0628],
  [-50, 0.2539, 0.347, 1.6942],
  [-20, 0.0476, 0.1187, 0.5885],
  [0, 0, 0, 0],
  [20, 0.4981, 0.4043, 0.0187],
  [50, 1.0906, 0.8652, 0.0761],
  [100, 1.654, 1.3334, 0.1483],
];
const TINT_KNOTS: readonly Knot[] = [
  [-100, 0.3239, 1.2315, 0.139],
  [-50, 0.1771, 0.4937, 0.022],
  [0, 0, 0, 0],
  [50, 0.2808, 0.0092, 0.534],
  [100, 0.7213, 0.115, 1.6383],
];

export const SRGB_TO_PROPHOTO = [
  [0.5293459267, 0.3300727994, 0.140581274],
  [0.0983743425, 0.873461024, 0.0281646335],
  [0.0168832176, 0.1176724712, 0.8654443111],
] as const;
export const PROPHOTO_TO_SRGB = [
  [2.0340759369, -0.727334207, -0.3067417299],
  [-0.2288133197, 1.2317301573, -0.0029168376],
  [-0.0085698384, -0.1532865698, 1.1618564082],
] as const;

export type Gains = [number, number, number];

function interpolateKnots(knots: readonly Knot[], value: number): Gains {
  const v = Number.isNaN(value) ? 0 : Math.min(knots[knots.length - 1][0], Math.max(knots[0][0], value));
  for (let i = 1; i < knots.length; ++i) {
    if (knots[i][0] < v) continue;
    const a = knots[i - 1],
      b = knots[i];
    const t = b[0] <= a[0] ? 0 : (v - a[0]) / (b[0] - a[0]);
    return [a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t, a[3] + (b[3] - a[3]) * t];
  }
  const last = knots[knots.length - 1];
  return [last[1], last[2], last[3]];
}

// The gains of the white-balance model, or null when both controls are 0.
export function whiteBalanceGains(wbTemperature: number, wbTint: number): Gains | null {
  if (wbTemperature === 0 && wbTint === 0) return null;
  const t = interpolateKnots(TEMPERATURE_KNOTS, wbTemperature);
  const n = interpolateKnots(TINT_KNOTS, wbTint);
  return [Math.exp(t[0] + n[0]), Math.exp(t[1] + n[1]), Math.exp(t[2] + n[2])];
}

// The white-balance transform of one linear pixel, written into `out`.
export function applyWhiteBalance(r: number, g: number, b: number, gains: Gains, out: number[]): void {
  const m = SRGB_TO_PROPHOTO,
    k = PROPHOTO_TO_SRGB;
  let pr = m[0][0] * r + m[0][1] * g + m[0][2] * b;
  let pg = m[1][0] * r + m[1][1] * g + m[1][2] * b;
  let pb = m[2][0] * r + m[2][1] * g + m[2][2] * b;
  pr = pr < 0 ? 0 : pr;
  pg = pg < 0 ? 0 : pg;
  pb = pb < 0 ? 0 : pb;
  pr = (gains[0] * pr) / ((gains[0] - 1) * pr + 1);
  pg = (gains[1] * pg) / ((gains[1] - 1) * pg + 1);
  pb = (gains[2] * pb) / ((gains[2] - 1) * pb + 1);
  const or = k[0][0] * pr + k[0][1] * pg + k[0][2] * pb;
  const og = k[1][0] * pr + k[1][1] * pg + k[1][2] * pb;
  const ob = k[2][0] * pr + k[2][1] * pg + k[2][2] * pb;
  out[0] = or < 0 ? 0 : or;
  out[1] = og < 0 ? 0 : og;
  out[2] = ob < 0 ? 0 : ob;
}

export interface LightGains {
  gains: Gains;
  white: number;
  shoulder: boolean;
}

// Warmth, tint and exposure as three channel factors that keep a neutral grey's luminance.
export function lightGains(p: BasicValues): LightGains {
  const t = (p.temperature ?? 0) / 100;
  const n = (p.tint ?? 0) / 100;
  const red = Math.exp(TEMPERATURE_GAIN * t);
  const green = Math.exp(-TINT_GAIN * n);
  const blue = Math.exp(-TEMPERATURE_GAIN * t);
  const y = 0.2126 * red + 0.7152 * green + 0.0722 * blue;
  const e = Math.pow(2, p.exposure ?? 0);
  const gains: Gains = [(red / y) * e, (green / y) * e, (blue / y) * e];
  const white = Math.max(gains[0], gains[1], gains[2]);
  return { gains, white, shoulder: white > 1 };
}

// Extended Reinhard onto 1 above the knee: a channel at the white point W maps to 1.
export function highlightShoulder(peak: number, white: number): number {
  if (peak <= SHOULDER_KNEE || white <= 1) return peak;
  return shoulderAbove(peak, shoulderScale(white));
}

// The shoulder's term of the white point, made once for a render: w^2 for
// w = (W - SHOULDER_KNEE) / SHOULDER_RANGE.
export function shoulderScale(white: number): number {
  const w = (white - SHOULDER_KNEE) / SHOULDER_RANGE;
  return w * w;
}

// The shoulder at a peak above the knee, for a white point above 1 given by its shoulderScale.
export function shoulderAbove(peak: number, scale: number): number {
  const u = (peak - SHOULDER_KNEE) / SHOULDER_RANGE;
  return SHOULDER_KNEE + (SHOULDER_RANGE * u * (1 + u / scale)) / (1 + u);
}

// The four-zone parametric curve's offset at x (0..1).
export function parametricCurveDelta(x: number, p: BasicValues): number {
  const a = [
    (p.curveShadows ?? 0) / 100,
    (p.curveDarks ?? 0) / 100,
    (p.curveLights ?? 0) / 100,
    (p.curveHighlights ?? 0) / 100,
  ];
  if (a[0] === 0 && a[1] === 0 && a[2] === 0 && a[3] === 0) return 0;
  const s1 = (p.curveSplit1 ?? 0) / 100;
  const s2 = Math.max(s1 + CURVE_SPLIT_GAP, (p.curveSplit2 ?? 0) / 100);
  const s3 = Math.max(s2 + CURVE_SPLIT_GAP, (p.curveSplit3 ?? 0) / 100);
  const edges = [0, s1, s2, s3, 1];
  let sum = 0;
  for (let z = 0; z < 4; ++z) {
    if (a[z] === 0) continue;
    const lo = edges[z],
      hi = edges[z + 1];
    const m = (lo + hi) / 2;
    const sigma = Math.max(CURVE_ZONE_WIDTH_MIN, CURVE_ZONE_WIDTH * (hi - lo));
    const q = (x - m) / sigma;
    sum += CURVE_ZONE_STRENGTH * a[z] * Math.exp(-(q * q));
  }
  return sum * Math.min(1, CURVE_EDGE_SLOPE * x, CURVE_EDGE_SLOPE * (1 - x));
}

// Whites, blacks, fade, contrast and the parametric curve; not clamped.
export function globalTone(x: number, p: BasicValues): number {
  const w = (p.whites ?? 0) / 100;
  if (w !== 0) x = x * (1 + WHITES_STRENGTH * w * x * x * x);
  const k = (p.blacks ?? 0) / 100;
  if (k > 0) {
    if (x > 0 && x < 1) x = Math.pow(x, 1 / (1 + BLACKS_LIFT * k * Math.pow(1 - x, BLACKS_LIFT_POWER)));
  } else if (k < 0) {
    const h = BLACKS_CRUSH * k * k;
    x = x <= h ? 0 : x - h * Math.pow(Math.max(0, 1 - x) / (1 - h), BLACKS_CRUSH_POWER);
  }
  const f = (p.fade ?? 0) / 100;
  if (f > 0) {
    const d = 1 - clampUnit(x);
    x = 1 - (1 - x) * (1 - FADE_STRENGTH * f * (d * d * d));
  }
  const c = (p.contrast ?? 0) / 100;
  if (c !== 0) {
    const d = clampUnit(x);
    x = x + 4 * CONTRAST_STRENGTH * c * (d - 0.5) * d * (1 - d);
  }
  return x + parametricCurveDelta(clampUnit(x), p);
}

// 1025 single-precision entries of the clamped curve at i / 1024.
export function buildCurveTable(p: BasicValues): Float32Array {
  const table = new Float32Array(1025);
  for (let i = 0; i <= 1024; ++i) table[i] = clampUnit(globalTone(i / 1024, p));
  return table;
}

export function curveLookup(table: Float32Array, v: number): number {
  const x = 1024 * clampUnit(v);
  const i = Math.floor(x);
  return table[i] + (table[Math.min(i + 1, 1024)] - table[i]) * (x - i);
}

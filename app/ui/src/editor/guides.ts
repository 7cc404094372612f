// On-photo guides: the shapes a step's parameters describe (zones, mask shapes, centre ring,
// corners, lines, leg lines), in fractions of the photo, and the parameter values that a drag of
// one of their handles gives back.
import { readMask } from "../engine/masks";

export type Params = Readonly<Record<string, unknown>>;
export interface GuideStep {
  effectId: string;
  parameters: Params;
}

export interface Handle {
  x: number;
  y: number;
}
export interface ZoneShape {
  index: number;
  number: number;
  selected: boolean;
  hidden: boolean;
  invert: boolean;
  x: number;
  y: number;
  w: number;
  h: number;
  angle: number;
  width: Handle;
  height: Handle;
  rotate: Handle;
}
export interface EllipseShape {
  x: number;
  y: number;
  w: number;
  h: number;
  angle: number;
  width: Handle;
  height: Handle;
  rotate: Handle;
}
export interface PointShape {
  index: number;
  x: number;
  y: number;
  minus: boolean;
  rx: number;
  ry: number;
  knob: Handle;
}
export interface CornerShape {
  id: string;
  x: number;
  y: number;
  rx: number;
  ry: number;
  knob: Handle;
}
export interface LineShape {
  x1: number;
  y1: number;
  x2: number;
  y2: number;
  knob: Handle | null;
}
export interface LegLines {
  top: number;
  bottom: number;
  custom: boolean;
}
export interface Guide {
  zones?: ZoneShape[];
  ellipse?: EllipseShape;
  gradient?: { x1: number; y1: number; x2: number; y2: number };
  points?: PointShape[];
  ring?: { x: number; y: number; rx: number; ry: number };
  corners?: CornerShape[];
  line?: LineShape;
  legs?: LegLines;
}

export const GUIDED_EFFECTS = [
  "filter.center-focus",
  "filter.corner-fix",
  "filter.graduated-nd",
  "filter.graduated-color",
  "filter.body-shape",
  "filter.light-zones",
  "filter.water-reflection",
];
export const CORNERS: ReadonlyArray<[string, number, number]> = [
  ["topLeft", 0, 0],
  ["topRight", 1, 0],
  ["bottomLeft", 0, 1],
  ["bottomRight", 1, 1],
];
const MAX_POINTS = 8;
const MAX_ZONES = 10;

const clamp = (v: number, lo: number, hi: number) => (v < lo ? lo : v > hi ? hi : v);
export const round1 = (v: number) => Math.round(v * 10) / 10;
const rad = (deg: number) => (deg * Math.PI) / 180;
const deg = (r: number) => (r * 180) / Math.PI;

// The step's value when it is a finite number, else the fallback.
export function param(p: Params, key: string, fallback: number): number {
  const v = p[key];
  return typeof v === "number" && Number.isFinite(v) ? v : fallback;
}

export function hasGuide(effectId: string): boolean {
  return GUIDED_EFFECTS.includes(effectId);
}

// The three handles of a rotated ellipse centred at (x, y) with half sizes w and h.
function ellipseHandles(x: number, y: number, w: number, h: number, a: number, aspect: number) {
  return {
    width: { x: x + w * Math.cos(a), y: y + w * aspect * Math.sin(a) },
    height: { x: x - (h * Math.sin(a)) / aspect, y: y + h * Math.cos(a) },
    rotate: { x: x + (h * Math.sin(a)) / aspect, y: y - h * Math.cos(a) },
  };
}

function zoneOn(p: Params, i: number): boolean {
  const v = p[`z${i}On`];
  const on = typeof v === "number" ? v : i === 0 ? 1 : 0;
  return on >= 0.5;
}

export function zoneIndexes(p: Params): number[] {
  const out: number[] = [];
  for (let i = 0; i < MAX_ZONES; i++) if (zoneOn(p, i)) out.push(i);
  return out;
}

function lineGuide(effectId: string, p: Params, aspect: number): LineShape {
  const pos = param(p, "position", effectId === "filter.water-reflection" ? 60 : 45) / 100;
  const limit = tiltLimit(effectId);
  const a = limit > 0 ? rad(param(p, "rotation", 0)) : 0;
  const y = (x: number) => pos + Math.tan(a) * aspect * (x - 0.5);
  return { x1: 0, y1: y(0), x2: 1, y2: y(1), knob: limit > 0 ? { x: 0.82, y: y(0.82) } : null };
}

function tiltLimit(effectId: string): number {
  return effectId === "filter.graduated-nd" ? 45 : effectId === "filter.water-reflection" ? 30 : 0;
}

export function guideFor(step: GuideStep, aspect: number, selectedZone: number | null = null): Guide | null {
  const p = step.parameters;
  if (step.effectId === "filter.light-zones") {
    const used = zoneIndexes(p);
    const selected = selectedZone !== null && used.includes(selectedZone) ? selectedZone : used[0];
    return {
      zones: used.map((i, n) => {
        const x = param(p, `z${i}X`, 50) / 100,
          y = param(p, `z${i}Y`, 50) / 100;
        const w = param(p, `z${i}W`, 25) / 100,
          h = param(p, `z${i}H`, 25) / 100;
        const angle = param(p, `z${i}Angle`, 0);
        return {
          index: i,
          number: n + 1,
          selected: i === selected,
          hidden: param(p, `z${i}Hide`, 0) >= 0.5,
          invert: param(p, `z${i}Invert`, 0) >= 0.5,
          x,
          y,
          w,
          h,
          angle,
          ...ellipseHandles(x, y, w, h, rad(angle), aspect),
        };
      }),
    };
  }
  const mask = readMask(p);
  if (mask) {
    const g: Guide = {};
    if (mask.useEllipse) {
      g.ellipse = {
        x: mask.x,
        y: mask.y,
        w: mask.w,
        h: mask.h,
        angle: deg(mask.angle),
        ...ellipseHandles(mask.x, mask.y, mask.w, mask.h, mask.angle, aspect),
      };
    }
    if (mask.useGradient) g.gradient = { x1: mask.x1, y1: mask.y1, x2: mask.x2, y2: mask.y2 };
    if (mask.usePoints) g.points = pointSlots(step).map((pt) => pointShape(pt, aspect));
    return g;
  }
  switch (step.effectId) {
    case "filter.center-focus": {
      const r = 0.05 + (param(p, "centerSize", 45) / 100) * 0.55;
      const o = param(p, "roundness", 20) / 100;
      const s = o > 0 ? 1 + (aspect - 1) * o : 1;
      return {
        ring: {
          x: param(p, "centerX", 50) / 100,
          y: param(p, "centerY", 50) / 100,
          rx: (r * Math.SQRT2) / 2 / s,
          ry: (r * Math.SQRT2) / 2,
        },
      };
    }
    case "filter.corner-fix": {
      const n = Math.sqrt(aspect * aspect + 1) / 2;
      return {
        corners: CORNERS.map(([id, x, y]) => {
          const r = clamp(param(p, "reach", 30) / 100 + (param(p, id + "Reach", 0) / 100) * 0.5, 0.02, 1.2);
          return {
            id,
            x,
            y,
            rx: (r * n) / aspect,
            ry: r * n,
            knob: { x: x === 0 ? r * 0.5 : 1 - r * 0.5, y: y === 0 ? r * 0.5 : 1 - r * 0.5 },
          };
        }),
      };
    }
    case "filter.graduated-nd":
    case "filter.graduated-color":
    case "filter.water-reflection":
      return { line: lineGuide(step.effectId, p, aspect) };
    default:
      return null;
  }
}

function pointShape(pt: MaskPointSlot, aspect: number): PointShape {
  const rx = pt.size * (aspect >= 1 ? 1 : 1 / aspect);
  const ry = pt.size * (aspect >= 1 ? aspect : 1);
  return { index: pt.index, x: pt.x, y: pt.y, minus: pt.minus, rx, ry, knob: { x: pt.x + rx, y: pt.y } };
}

export interface MaskPointSlot {
  index: number;
  x: number;
  y: number;
  size: number;
  minus: boolean;
}

export function pointSlots(step: { parameters: Params }): MaskPointSlot[] {
  const p = step.parameters;
  const out: MaskPointSlot[] = [];
  for (let i = 0; i < MAX_POINTS; i++) {
    if (param(p, `maskP${i}On`, 0) < 0.5) continue;
    out.push({
      index: i,
      x: param(p, `maskP${i}X`, 50) / 100,
      y: param(p, `maskP${i}Y`, 50) / 100,
      size: Math.max(0.005, param(p, `maskP${i}S`, 15) / 100),
      minus: param(p, `maskP${i}Neg`, 0) >= 0.5,
    });
  }
  return out;
}

export function addPoint(
  step: { parameters: Params },
  x: number,
  y: number,
  minus: boolean,
): Record<string, number> | null {
  for (let i = 0; i < MAX_POINTS; i++) {
    if (param(step.parameters, `maskP${i}On`, 0) >= 0.5) continue;
    return {
      [`maskP${i}On`]: 1,
      [`maskP${i}X`]: 100 * clamp(x, 0, 1),
      [`maskP${i}Y`]: 100 * clamp(y, 0, 1),
      [`maskP${i}S`]: minus ? 8 : 15,
      [`maskP${i}Neg`]: minus ? 1 : 0,
    };
  }
  return null;
}

// Width, height or angle from a drag of an ellipse handle around (cx, cy) turned by `a`.
function ellipseDrag(
  handle: "width" | "height" | "rotate",
  x: number,
  y: number,
  cx: number,
  cy: number,
  a: number,
  aspect: number,
  low: number,
): number {
  const dx = (x - cx) * aspect,
    dy = y - cy;
  if (handle === "width") return 100 * clamp(Math.abs(dx * Math.cos(a) + dy * Math.sin(a)) / aspect, low, 2);
  if (handle === "height") return 100 * clamp(Math.abs(-dx * Math.sin(a) + dy * Math.cos(a)), low, 2);
  const angle = deg(Math.atan2(dy, dx)) + 90;
  return angle > 180 ? angle - 360 : angle;
}

function roundAll(values: Record<string, number>): Record<string, number> {
  return Object.fromEntries(Object.entries(values).map(([k, v]) => [k, round1(v)]));
}

export function dragGuide(
  step: GuideStep,
  handle: string,
  x: number,
  y: number,
  aspect: number,
): Record<string, number> | null {
  const values = dragValues(step, handle, x, y, aspect);
  return values ? roundAll(values) : null;
}

function dragValues(
  step: GuideStep,
  handle: string,
  x: number,
  y: number,
  aspect: number,
): Record<string, number> | null {
  const p = step.parameters;
  let m = /^maskPoint(\d)$/.exec(handle);
  if (m) return { [`maskP${m[1]}X`]: 100 * clamp(x, 0, 1), [`maskP${m[1]}Y`]: 100 * clamp(y, 0, 1) };
  m = /^maskSize(\d)$/.exec(handle);
  if (m) {
    const px = param(p, `maskP${m[1]}X`, 50) / 100,
      py = param(p, `maskP${m[1]}Y`, 50) / 100;
    const d = Math.hypot((x - px) * aspect, y - py) / Math.max(aspect, 1);
    return { [`maskP${m[1]}S`]: 100 * clamp(d, 0.01, 1) };
  }
  if (handle === "maskCenter") return { maskX: 100 * clamp(x, 0, 1), maskY: 100 * clamp(y, 0, 1) };
  if (handle === "maskStart") return { maskX1: 100 * clamp(x, -0.5, 1.5), maskY1: 100 * clamp(y, -0.5, 1.5) };
  if (handle === "maskEnd") return { maskX2: 100 * clamp(x, -0.5, 1.5), maskY2: 100 * clamp(y, -0.5, 1.5) };
  if (handle.startsWith("mask")) {
    const cx = param(p, "maskX", 50) / 100,
      cy = param(p, "maskY", 50) / 100,
      a = rad(param(p, "maskAngle", 0));
    if (handle === "maskWidth") return { maskW: ellipseDrag("width", x, y, cx, cy, a, aspect, 0.01) };
    if (handle === "maskHeight") return { maskH: ellipseDrag("height", x, y, cx, cy, a, aspect, 0.01) };
    return { maskAngle: ellipseDrag("rotate", x, y, cx, cy, a, aspect, 0.01) };
  }
  m = /^zone(Center|Width|Height|Rotate)(\d+)$/.exec(handle);
  if (m) {
    const i = Number(m[2]);
    if (i > 9) return null;
    if (m[1] === "Center") return { [`z${i}X`]: 100 * clamp(x, 0, 1), [`z${i}Y`]: 100 * clamp(y, 0, 1) };
    const cx = param(p, `z${i}X`, 50) / 100,
      cy = param(p, `z${i}Y`, 50) / 100,
      a = rad(param(p, `z${i}Angle`, 0));
    if (m[1] === "Width") return { [`z${i}W`]: ellipseDrag("width", x, y, cx, cy, a, aspect, 0.005) };
    if (m[1] === "Height") return { [`z${i}H`]: ellipseDrag("height", x, y, cx, cy, a, aspect, 0.005) };
    return { [`z${i}Angle`]: ellipseDrag("rotate", x, y, cx, cy, a, aspect, 0.005) };
  }
  const corner = CORNERS.find(([id]) => id === handle);
  if (corner) {
    const [, cx, cy] = corner;
    const d = (2 * Math.hypot((x - cx) * aspect, y - cy)) / Math.sqrt(aspect * aspect + 1);
    return { [handle + "Reach"]: clamp(200 * (d - param(p, "reach", 30) / 100), -100, 100) };
  }
  if (handle === "center") return { centerX: 100 * clamp(x, 0, 1), centerY: 100 * clamp(y, 0, 1) };
  if (handle === "ring") {
    const a = 2 * (x - param(p, "centerX", 50) / 100),
      b = 2 * (y - param(p, "centerY", 50) / 100);
    const o = param(p, "roundness", 20) / 100;
    const c = o > 0 ? a * (1 + (aspect - 1) * o) : a;
    const q = 2 + 6 * Math.max(0, -o);
    const f = Math.pow(Math.pow(Math.abs(c), q) + Math.pow(Math.abs(b), q), 1 / q) / Math.SQRT2;
    return { centerSize: clamp(((f - 0.05) / 0.55) * 100, 0, 100) };
  }
  const limit = tiltLimit(step.effectId);
  if (handle === "line") {
    const a = limit > 0 ? rad(param(p, "rotation", 0)) : 0;
    return { position: clamp(100 * (y - Math.tan(a) * aspect * (x - 0.5)), 0, 100) };
  }
  if (handle === "rotate" && limit > 0) {
    const pos = param(p, "position", step.effectId === "filter.water-reflection" ? 60 : 45) / 100;
    const dx = (x - 0.5) * aspect;
    if (Math.abs(dx) < 0.02) return null;
    return { rotation: clamp(deg(Math.atan((y - pos) / dx)), -limit, limit) };
  }
  return null;
}

// The legs guide the back end finds: start and end in photo rows, and knots [warped row, photo row].
export interface LegsInfo {
  start: number;
  end: number;
  custom: boolean;
  knots: Array<[number, number]>;
}

function throughKnots(knots: ReadonlyArray<readonly [number, number]>, t: number): number {
  t = clamp(t, 0, 1);
  for (let k = 0; k + 1 < knots.length; k++) {
    const [a, r] = knots[k];
    const [o, i] = knots[k + 1];
    if (t <= o) return o - a < 1e-9 ? r : r + ((t - a) / (o - a)) * (i - r);
  }
  return t;
}

export function legsGuide(info: LegsInfo): LegLines {
  const swapped = info.knots.map(([w, p]) => [p, w] as [number, number]);
  return {
    top: throughKnots(swapped, info.start),
    bottom: throughKnots(swapped, info.end),
    custom: info.custom,
  };
}

export function dragLegs(info: LegsInfo, handle: string, y: number): Record<string, number> {
  const f = clamp(throughKnots(info.knots, y), 0.01, 0.99);
  let top = info.start,
    bottom = info.end;
  if (handle === "legsTop") top = Math.min(f, info.end - 0.04);
  else if (handle === "legsBottom") bottom = Math.max(f, info.start + 0.04);
  return { legsTop: round1(100 * clamp(top, 0.01, 0.99)), legsBottom: round1(100 * clamp(bottom, 0.02, 1)) };
}

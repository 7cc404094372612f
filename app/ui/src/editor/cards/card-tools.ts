// The tools of the restoration and shape cards as values to write: dust spots from a search or a
// click, the water line's answer, light zones added, copied and removed, push strokes, the
// face-area pick; and which pick mode a click on the photo goes to.
import { MAX_SPOTS, packSpot, spotKey, unpackSpot } from "../../engine/restore/dust";
import type { DustSpot } from "../../engine/restore/dust";
import {
  MAX_ZONES,
  ZONE_ADJUSTMENTS,
  ZONE_FIELDS,
  zoneKey,
  zoneSlots,
} from "../../engine/adjust/light-zones";
import { param, round1 } from "../guides";
import type { Params } from "../guides";

export type Values = Record<string, number>;
export type Failure = { error: string; params?: Record<string, number> };
export const MAX_PUSHES = 24;

export interface StoredSpot extends DustSpot {
  index: number;
}

export function storedSpots(p: Params): StoredSpot[] {
  const out: StoredSpot[] = [];
  for (let i = 0; i < MAX_SPOTS; i++) {
    const spot = unpackSpot(p[spotKey(i)] ?? 0);
    if (spot) out.push({ ...spot, index: i });
  }
  return out;
}

// The sixty spot keys from a search's reply (0 beyond the reply).
export function spotsFromReply(reply: readonly number[]): Values {
  const out: Values = {};
  for (let i = 0; i < MAX_SPOTS; i++) {
    const v = reply[i];
    out[spotKey(i)] = typeof v === "number" && Number.isFinite(v) ? v : 0;
  }
  return out;
}

export function clearSpots(): Values {
  return spotsFromReply([]);
}

export function dustMessage(count: number): { text: string; params: Record<string, number> } {
  if (count === 0) return { text: "No dust found. Click Edit spots to mark one by hand.", params: {} };
  return {
    text:
      count === 1
        ? "Found {n} dust spot — check the circles on the photo."
        : "Found {n} dust spots — check the circles on the photo.",
    params: { n: count },
  };
}

// A click at (x, y) percent while editing spots: removes the nearest spot within reach, else adds one.
export function dustClick(p: Params, x: number, y: number, width: number, height: number): Values | Failure {
  const spots = storedSpots(p);
  const long = Math.max(width, height, 1);
  let nearest: StoredSpot | null = null;
  let best = Infinity;
  for (const s of spots) {
    const d = Math.hypot((s.u - x / 100) * (width / long), (s.v - y / 100) * (height / long));
    if (d < Math.max(1.6 * s.r, 0.006) && d < best) {
      best = d;
      nearest = s;
    }
  }
  if (nearest) return { [spotKey(nearest.index)]: 0 };
  const taken = new Set(spots.map((s) => s.index));
  let free = -1;
  for (let i = 0; i < MAX_SPOTS; i++)
    if (!taken.has(i)) {
      free = i;
      break;
    }
  if (free < 0) return { error: "{n} spots is the most — remove some first.", params: { n: MAX_SPOTS } };
  const radii = spots.map((s) => s.r).sort((a, b) => a - b);
  const r = radii.length > 0 ? radii[Math.floor(radii.length / 2)] : 0.005;
  return { [spotKey(free)]: packSpot({ u: x / 100, v: y / 100, r }) };
}

// The water line's answer: [position, score] or null.
export function waterlineValues(reply: unknown): Values | null {
  if (!Array.isArray(reply) || typeof reply[0] !== "number" || !Number.isFinite(reply[0])) return null;
  return { position: Math.round(1000 * reply[0]) / 10, rotation: 0 };
}

export function waterlineUnsearched(p: Params): boolean {
  return param(p, "position", 60) === 60 && param(p, "rotation", 0) === 0;
}

// Light zones.
function fieldDefault(name: string): number {
  const f = ZONE_FIELDS.find((z) => z.name === name);
  return f ? f.default : 0;
}

function freeZone(p: Params): number {
  const used = new Set(zoneSlots(p));
  for (let i = 0; i < MAX_ZONES; i++) if (!used.has(i)) return i;
  return -1;
}

export function addZone(
  p: Params,
  x: number,
  y: number,
  aspect: number | null,
): { index: number; values: Values } | Failure {
  const i = freeZone(p);
  if (i < 0) return { error: "All 10 zones are in use — remove one first." };
  const values: Values = {};
  for (const f of ZONE_FIELDS) values[zoneKey(i, f.name)] = f.default;
  Object.assign(values, {
    [zoneKey(i, "On")]: 1,
    [zoneKey(i, "X")]: round1(x),
    [zoneKey(i, "Y")]: round1(y),
    [zoneKey(i, "H")]: 20,
    [zoneKey(i, "W")]: round1(20 / (aspect && aspect > 0 ? aspect : 1.5)),
    [zoneKey(i, "Exposure")]: 0.3,
  });
  return { index: i, values };
}

export function duplicateZone(p: Params, from: number): { index: number; values: Values } | null {
  const i = freeZone(p);
  if (i < 0) return null;
  const values: Values = {};
  for (const f of ZONE_FIELDS)
    values[zoneKey(i, f.name)] = param(p, zoneKey(from, f.name), fieldDefault(f.name));
  values[zoneKey(i, "X")] = Math.min(100, round1(values[zoneKey(i, "X")] + 6));
  values[zoneKey(i, "Y")] = Math.min(100, round1(values[zoneKey(i, "Y")] + 6));
  values[zoneKey(i, "Hide")] = 0;
  values[zoneKey(i, "On")] = 1;
  return { index: i, values };
}

export function removeZone(i: number): Values {
  const values: Values = {};
  for (const f of ZONE_FIELDS) values[zoneKey(i, f.name)] = f.default;
  values[zoneKey(i, "On")] = 0;
  return values;
}

export function resetZone(i: number): Values {
  return Object.fromEntries(ZONE_ADJUSTMENTS.map((name) => [zoneKey(i, name), fieldDefault(name)]));
}

export function selectedZone(p: Params, chosen: number | undefined): number | null {
  const used = zoneSlots(p);
  if (chosen !== undefined && used.includes(chosen)) return chosen;
  return used.length > 0 ? used[0] : null;
}

// Push strokes of the body-shape card.
export function activePushes(p: Params): number[] {
  const out: number[] = [];
  for (let i = 0; i < MAX_PUSHES; i++) if (param(p, `push${i}On`, 0) >= 0.5) out.push(i);
  return out;
}

const round2 = (v: number) => Math.round(v * 100) / 100;

export function pushStroke(p: Params, x0: number, y0: number, x1: number, y1: number): Values | Failure {
  const active = activePushes(p);
  const i = active.length > 0 ? active[active.length - 1] + 1 : 0;
  if (i >= MAX_PUSHES) return { error: "24 pushes is the most — Undo or Clear first." };
  return {
    [`push${i}On`]: 1,
    [`push${i}X0`]: round2(x0),
    [`push${i}Y0`]: round2(y0),
    [`push${i}X1`]: round2(x1),
    [`push${i}Y1`]: round2(y1),
    [`push${i}R`]: param(p, "brush", 8),
  };
}

export function undoPush(p: Params): Values {
  const active = activePushes(p);
  return active.length > 0 ? { [`push${active[active.length - 1]}On`]: 0 } : {};
}

export function clearPushes(p: Params): Values {
  return Object.fromEntries(activePushes(p).map((i) => [`push${i}On`, 0]));
}

export function isFailure(v: unknown): v is Failure {
  return typeof v === "object" && v !== null && typeof (v as Failure).error === "string";
}

// Where a click on the photo goes, given the pick modes that are on.
export type PickRoute = "zone" | "color" | "spots" | "point" | "area" | null;

export interface PickModes {
  zone: boolean;
  color: boolean;
  spots: boolean;
  point: boolean;
  area: boolean;
}

export function routeClick(m: PickModes): PickRoute {
  if (m.zone) return "zone";
  if (m.color) return "color";
  if (m.spots && !m.point && !m.area) return "spots";
  if (m.point) return "point";
  if (m.area) return "area";
  return null;
}

export function pickHint(m: PickModes & { minus: boolean }): string | null {
  if (m.point)
    return m.minus
      ? "Click where the filter should NOT apply"
      : "Click the colour / area the filter should apply to";
  if (m.color) return "Click the colour to adjust in the Color Mixer";
  if (m.spots) return "Click a circle to remove it, or a missed speck to add it";
  if (m.zone) return "Click the photo where the new zone goes";
  return null;
}

// "filter.light-zones" on the page: up to ten rotated, feathered ellipses whose adjustments add
// up where they overlap, worked in gamma 2.2 on luma (colour changes keep a pixel's luma, tone
// changes act on luma and return as a ratio). The zone vocabulary is shared with the editor.
import data from "../../../../../lq-core/data/filter_catalog.json";
import { fastBlurPlane } from "../blur";
import { throwIfCancelled } from "../cancel";
import type { ProcessOptions } from "../effect";
import { ownValue } from "../effect";
import { toGamma, toLinear } from "../gamma";
import type { ImageBuffer } from "../image-buffer";
import { clamp } from "../math";
import { hueColor, luma, lumaPlane, type FilterValues } from "../filters/kit";

export interface ZoneField {
  name: string;
  min: number;
  max: number;
  default: number;
  step: number;
}

const zones = (
  data as unknown as {
    zones: {
      count: number;
      fields: ZoneField[];
      zone0Defaults: Record<string, number>;
      resetFields: string[];
    };
  }
).zones;

export const MAX_ZONES: number = zones.count;
export const ZONE_FIELDS: readonly ZoneField[] = Object.freeze(
  zones.fields.map((f) => Object.freeze({ ...f })),
);
// The fields a zone's reset puts back to their defaults.
export const ZONE_ADJUSTMENTS: readonly string[] = Object.freeze([...zones.resetFields]);

export function zoneKey(zone: number, field: string): string {
  return `z${zone}${field}`;
}

// The zones that exist ("On" at least 0.5; zone 0 exists unless switched off), in order.
export function zoneSlots(parameters: unknown): number[] {
  const out: number[] = [];
  for (let i = 0; i < MAX_ZONES; ++i) {
    const v = ownValue(parameters, zoneKey(i, "On"));
    const on = typeof v === "number" ? v : i === 0 ? 1 : 0;
    if (on >= 0.5) out.push(i);
  }
  return out;
}

// Adjustment sums in this order: exposure, contrast, highlights, shadows, temp, tint, sat,
// clarity, sharp, then the tint vector's red, green and blue.
const SUMS = 12;
const CLARITY = 7,
  SHARP = 8;

interface Zone {
  cx: number;
  cy: number;
  w: number;
  h: number;
  cos: number;
  sin: number;
  feather: number;
  adjust: number[];
  invert: boolean;
}

function readZone(values: FilterValues, i: number): Zone | null {
  const f = (name: string) => values[zoneKey(i, name)] ?? 0;
  if (f("On") < 0.5 || f("Hide") >= 0.5) return null;
  const angle = (f("Angle") * Math.PI) / 180;
  const [hr, hg, hb] = hueColor(f("Hue"));
  const hl = luma(hr, hg, hb);
  const colour = f("Color") / 100;
  return {
    cx: f("X") / 100,
    cy: f("Y") / 100,
    w: f("W") / 100,
    h: f("H") / 100,
    cos: Math.cos(angle),
    sin: Math.sin(angle),
    feather: 0.02 + (0.98 * f("Feather")) / 100,
    adjust: [
      f("Exposure"),
      f("Contrast") / 100,
      f("Highlights") / 100,
      f("Shadows") / 100,
      f("Temp") / 100,
      f("Tint") / 100,
      f("Sat") / 100,
      f("Clarity") / 100,
      f("Sharp") / 100,
      (hr - hl) * colour,
      (hg - hl) * colour,
      (hb - hl) * colour,
    ],
    invert: f("Invert") >= 0.5,
  };
}

function zoneWeight(z: Zone, u: number, v: number, aspect: number): number {
  const dx = (u - z.cx) * aspect;
  const dy = v - z.cy;
  const rx = z.cos * dx + z.sin * dy;
  const ry = z.cos * dy - z.sin * dx;
  const a = rx / (z.w * aspect),
    b = ry / z.h;
  const d = Math.sqrt(a * a + b * b);
  const e = 1 - z.feather;
  let weight: number;
  if (e === 1) {
    weight = d < 1 ? 1 : 0;
  } else {
    const t = clamp((d - e) / (1 - e));
    weight = 1 - t * t * (3 - 2 * t);
  }
  return z.invert ? 1 - weight : weight;
}

export function processLightZones(
  image: ImageBuffer,
  values: FilterValues,
  options: ProcessOptions = {},
): ImageBuffer {
  const list: Zone[] = [];
  for (let i = 0; i < MAX_ZONES; ++i) {
    const z = readZone(values, i);
    if (z) list.push(z);
  }
  const out = image.clone();
  if (list.length === 0) return out.sanitize();
  const { width, height } = image;
  const aspect = width / height;
  const long = Math.max(width, height);
  let p: Float32Array | null = null,
    large: Float32Array | null = null,
    small: Float32Array | null = null;
  if (list.some((z) => z.adjust[CLARITY] !== 0 || z.adjust[SHARP] > 0)) {
    p = lumaPlane(image);
    large = fastBlurPlane(p, width, height, Math.max(0.012 * long, 2), options.signal);
    small = fastBlurPlane(p, width, height, Math.max(0.0006 * long, 0.8), options.signal);
  }
  const d = out.data;
  const s = new Array<number>(SUMS);
  const c = [0, 0, 0];
  for (let row = 0; row < height; ++row) {
    throwIfCancelled(options.signal);
    const v = row / Math.max(height - 1, 1);
    for (let col = 0; col < width; ++col) {
      const u = col / Math.max(width - 1, 1);
      let q = 0;
      s.fill(0);
      for (const z of list) {
        const w = zoneWeight(z, u, v, aspect);
        if (!(w > 0)) continue;
        q += w;
        for (let k = 0; k < SUMS; ++k) s[k] += w * z.adjust[k];
      }
      if (q <= 0) continue; // untouched; the image is sanitised at the end
      const i = row * width + col;
      const j = 4 * i;
      for (let k = 0; k < 3; ++k) c[k] = toGamma(d[j + k]);
      // White balance, luma kept.
      const y0 = luma(c[0], c[1], c[2]);
      c[0] *= Math.pow(2, 0.12 * s[4]);
      c[2] *= Math.pow(2, -0.12 * s[4]);
      c[1] *= Math.pow(2, -0.1 * s[5]);
      const y1 = luma(c[0], c[1], c[2]);
      if (y1 > 0.000001) for (let k = 0; k < 3; ++k) c[k] *= y0 / y1;
      // Exposure: a whole stop per unit in linear light.
      const gain = Math.pow(2, s[0] / 2.2);
      for (let k = 0; k < 3; ++k) c[k] *= gain;
      // Tone on luma.
      const y2 = luma(c[0], c[1], c[2]);
      const a = clamp((y2 - 0.45) / 0.55);
      const b = clamp(y2 / 0.55);
      const y3 = clamp(y2 + a * a * (3 - 2 * a) * 0.25 * s[2] + (1 - b * b * (3 - 2 * b)) * 0.25 * s[3]);
      const y4 = y3 + (1 - Math.abs(2 * y3 - 1)) * (y3 - 0.5) * 0.35 * s[1];
      let y5 = y4;
      if (p && large && small) {
        const mm = Number.isFinite(y2) ? 2 * Math.min(1, Math.max(0, y2)) - 1 : 1;
        const m = mm * mm;
        y5 = y4 + (p[i] - small[i]) * 1.5 * s[SHARP] + (1 - m) * (p[i] - large[i]) * 0.6 * s[CLARITY];
      }
      if (y2 > 0.02) {
        const ratio = Math.min(4, Math.max(0, y5 / y2));
        for (let k = 0; k < 3; ++k) c[k] *= ratio;
      } else {
        for (let k = 0; k < 3; ++k) c[k] += y5 - y2;
      }
      // Saturation and tint around the new luma, a soft shoulder, back to linear.
      const y6 = luma(c[0], c[1], c[2]);
      const sat = 1 + s[6];
      for (let k = 0; k < 3; ++k) {
        let x = (c[k] - y6) * sat + y6 + 0.35 * s[9 + k];
        if (x > 0.9) x = 0.9 + 0.1 * Math.tanh((x - 0.9) / 0.1);
        d[j + k] = toLinear(clamp(x));
      }
      d[j + 3] = clamp(d[j + 3]);
    }
  }
  return out.sanitize();
}

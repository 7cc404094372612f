// The parameters of "core.basic": 55 rows, their resolution and the identity rule.
import type { ParameterSpec } from "../effect";
import { ownValue } from "../effect";

export const MIXER_COLORS = [
  "red",
  "orange",
  "yellow",
  "green",
  "aqua",
  "blue",
  "purple",
  "magenta",
] as const;
export const MIXER_HUES: Readonly<Record<(typeof MIXER_COLORS)[number], number>> = {
  red: 0,
  orange: 30,
  yellow: 60,
  green: 120,
  aqua: 180,
  blue: 240,
  purple: 275,
  magenta: 315,
};

type Row = [key: string, label: string, min: number, max: number, def: number, step: number];

// The page's order: the white-balance pair stands before the classic warmth pair.
const NAMED_ROWS: Row[] = [
  ["exposure", "Exposure", -5, 5, 0, 0.05],
  ["contrast", "Contrast", -100, 100, 0, 1],
  ["highlights", "Highlights", -100, 100, 0, 1],
  ["shadows", "Shadows", -100, 100, 0, 1],
  ["whites", "Whites", -100, 100, 0, 1],
  ["blacks", "Blacks", -100, 100, 0, 1],
  ["fade", "Fade", 0, 100, 0, 1],
  ["wbTemperature", "Temperature", -150, 100, 0, 1],
  ["wbTint", "Tint", -100, 100, 0, 1],
  ["temperature", "Warmth (classic)", -100, 100, 0, 1],
  ["tint", "Tint (classic)", -100, 100, 0, 1],
  ["vibrance", "Vibrance", -100, 100, 0, 1],
  ["saturation", "Saturation", -100, 100, 0, 1],
  ["texture", "Texture", -100, 100, 0, 1],
  ["clarity", "Clarity", -100, 100, 0, 1],
  ["dehaze", "Dehaze", -100, 100, 0, 1],
  ["vignette", "Vignette", -100, 100, 0, 1],
  ["vignetteMidpoint", "Midpoint", 0, 100, 50, 1],
  ["vignetteRoundness", "Roundness", -100, 100, 0, 1],
  ["vignetteFeather", "Feather", 0, 100, 50, 1],
  ["vignetteHighlights", "Highlights", 0, 100, 0, 1],
  ["grain", "Grain", 0, 100, 0, 1],
  ["grainSize", "Size", 0, 100, 25, 1],
  ["glow", "Glow", 0, 100, 0, 1],
  ["curveHighlights", "Highlights", -100, 100, 0, 1],
  ["curveLights", "Lights", -100, 100, 0, 1],
  ["curveDarks", "Darks", -100, 100, 0, 1],
  ["curveShadows", "Shadows", -100, 100, 0, 1],
  ["curveSplit1", "Shadows split", 5, 45, 25, 1],
  ["curveSplit2", "Midtones split", 30, 70, 50, 1],
  ["curveSplit3", "Highlights split", 55, 95, 75, 1],
];

const MIXER_PARTS = [
  ["hue", "Hue"],
  ["sat", "Saturation"],
  ["lum", "Luminance"],
] as const;

function buildParameters(): Record<string, ParameterSpec> {
  const out: Record<string, ParameterSpec> = {};
  for (const [key, label, min, max, def, step] of NAMED_ROWS) {
    out[key] = { type: "number", label, min, max, step, default: def };
  }
  for (const colour of MIXER_COLORS) {
    const name = colour[0].toUpperCase() + colour.slice(1);
    for (const [prefix, part] of MIXER_PARTS) {
      out[`${prefix}_${colour}`] = {
        type: "number",
        label: `${name} ${part}`,
        min: -100,
        max: 100,
        step: 1,
        default: 0,
      };
    }
  }
  return out;
}

export const BASIC_PARAMETERS: Readonly<Record<string, ParameterSpec>> = Object.freeze(buildParameters());
const BASIC_KEYS = Object.keys(BASIC_PARAMETERS);

export type BasicValues = Record<string, number>;

export const basicDefaults: Readonly<BasicValues> = Object.freeze(
  Object.fromEntries(BASIC_KEYS.map((k) => [k, BASIC_PARAMETERS[k].default])),
);

// Every key of the table: the raw value when it is a finite number, else the default, clamped
// to the row's range. Keys outside the table are dropped.
export function validateBasic(raw: unknown): BasicValues {
  const out: BasicValues = {};
  for (const key of BASIC_KEYS) {
    const row = BASIC_PARAMETERS[key];
    const v = ownValue(raw, key);
    const n = typeof v === "number" && Number.isFinite(v) ? v : row.default;
    out[key] = Math.min(row.max, Math.max(row.min, n));
  }
  return out;
}

// Rows that do not count for identity: the non-zero defaults and the shape controls of an
// inactive vignette or grain.
const IDENTITY_IGNORED = new Set([
  "curveSplit1",
  "curveSplit2",
  "curveSplit3",
  "vignetteMidpoint",
  "vignetteRoundness",
  "vignetteFeather",
  "vignetteHighlights",
  "grainSize",
]);

export function isBasicIdentity(values: Readonly<Record<string, unknown>>): boolean {
  for (const key of Object.keys(values)) {
    if (IDENTITY_IGNORED.has(key)) continue;
    const row = Object.prototype.hasOwnProperty.call(BASIC_PARAMETERS, key) ? BASIC_PARAMETERS[key] : null;
    if (values[key] !== (row ? row.default : 0)) return false;
  }
  return true;
}

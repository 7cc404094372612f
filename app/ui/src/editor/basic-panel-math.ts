// The basic panel's fixed tables and drawings: sections, rails, swatch colours, curve samples and
// the split bar's pointer mapping.
import { BASIC_PARAMETERS, MIXER_COLORS, parametricCurveDelta, validateBasic } from "../engine";

export const DEFAULT_RAIL = "linear-gradient(to right, #1c1c1c, #e4e4e4)";
const TEMPERATURE_RAIL = "linear-gradient(to right, #3553d4, #8f8f8f, #e2d23a)";
const TINT_RAIL = "linear-gradient(to right, #37a537, #8f8f8f, #b23db0)";
const SATURATION_RAIL = "linear-gradient(to right, #7c7c7c, #6f9d7c, #d9c25a, #d4473a)";

export const SWATCH_COLORS: Readonly<Record<(typeof MIXER_COLORS)[number], string>> = {
  red: "#e03c3c",
  orange: "#e8892c",
  yellow: "#e2cf2e",
  green: "#3fb03f",
  aqua: "#2ec4c4",
  blue: "#2f6ee0",
  purple: "#8a45d6",
  magenta: "#d63fb8",
};

export function railFor(key: string): string {
  if (key === "wbTemperature" || key === "temperature") return TEMPERATURE_RAIL;
  if (key === "wbTint" || key === "tint") return TINT_RAIL;
  if (key === "vibrance" || key === "saturation") return SATURATION_RAIL;
  const mixer = /^(hue|sat|lum)_(\w+)$/.exec(key);
  if (mixer && mixer[2] in SWATCH_COLORS) {
    const colour = mixer[2] as (typeof MIXER_COLORS)[number];
    const swatch = SWATCH_COLORS[colour];
    if (mixer[1] === "sat") return `linear-gradient(to right, #8a8a8a, ${swatch})`;
    if (mixer[1] === "lum") return `linear-gradient(to right, #202020, ${swatch}, #f2f2f2)`;
    const i = MIXER_COLORS.indexOf(colour);
    const n = MIXER_COLORS.length;
    const before = SWATCH_COLORS[MIXER_COLORS[(i + n - 1) % n]];
    const after = SWATCH_COLORS[MIXER_COLORS[(i + 1) % n]];
    return `linear-gradient(to right, ${before}, ${swatch}, ${after})`;
  }
  return DEFAULT_RAIL;
}

export const MIXER_KEYS: readonly string[] = MIXER_COLORS.flatMap((c) => [
  `hue_${c}`,
  `sat_${c}`,
  `lum_${c}`,
]);

export const BASIC_SECTIONS = [
  { name: "Light", keys: ["exposure", "contrast", "highlights", "shadows", "whites", "blacks"] },
  { name: "Color", keys: ["wbTemperature", "wbTint", "temperature", "tint", "vibrance", "saturation"] },
  {
    name: "Effects",
    keys: [
      "texture",
      "clarity",
      "dehaze",
      "vignette",
      "vignetteMidpoint",
      "vignetteRoundness",
      "vignetteFeather",
      "vignetteHighlights",
      "grain",
      "grainSize",
      "glow",
    ],
  },
  {
    name: "Curve",
    keys: [
      "curveHighlights",
      "curveLights",
      "curveDarks",
      "curveShadows",
      "curveSplit1",
      "curveSplit2",
      "curveSplit3",
    ],
  },
  { name: "Color Mixer", keys: MIXER_KEYS },
] as const;

export type SectionName = (typeof BASIC_SECTIONS)[number]["name"];

export function defaultOf(key: string): number {
  return Object.prototype.hasOwnProperty.call(BASIC_PARAMETERS, key) ? BASIC_PARAMETERS[key].default : 0;
}

export function sectionChanged(keys: readonly string[], params: Record<string, number>): boolean {
  return keys.some((k) => (k in params ? params[k] : defaultOf(k)) !== defaultOf(k));
}

export const CURVE_SAMPLES = 140;

// The curve's dots: x and y in 0..1, y clamped.
export function curvePoints(params: Record<string, number>): Array<[number, number]> {
  const values = validateBasic(params);
  const out: Array<[number, number]> = [];
  for (let i = 0; i <= CURVE_SAMPLES; i++) {
    const x = i / CURVE_SAMPLES;
    out.push([x, Math.min(1, Math.max(0, x + parametricCurveDelta(x, values)))]);
  }
  return out;
}

// The split value under the pointer, or null for a bar narrower than a pixel.
export function splitValueAt(
  pointerX: number,
  barLeft: number,
  barWidth: number,
  key: string,
): number | null {
  if (!(barWidth >= 1)) return null;
  const row = BASIC_PARAMETERS[key];
  const v = Math.round(((pointerX - barLeft) / barWidth) * 100);
  return row ? Math.min(row.max, Math.max(row.min, v)) : v;
}

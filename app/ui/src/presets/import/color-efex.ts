// Color Efex presets (JSON files of that plug-in) as presets of ours: each known filter becomes
// the nearest effect, the others are named in the description.
import { MIXER_COLORS } from "../../engine/adjust/basic-params";
import { IMPORTED, type Preset, type PresetEffect } from "../model";
import { textHash } from "./hashes";

export const COLOR_EFEX_FACTORS = Object.freeze({ warmth: 1.4, graduatedTone: 0.6, colorCast: 0.5 });
export const NOT_COLOR_EFEX = "Not a Color Efex preset.";

type Obj = Record<string, unknown>;
const isObject = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);
const own = (o: unknown, key: string): unknown =>
  isObject(o) && Object.prototype.hasOwnProperty.call(o, key) ? o[key] : undefined;

export function isColorEfexPreset(value: unknown): boolean {
  const corrections = own(value, "Corrections");
  return isObject(corrections) && Array.isArray(own(corrections, "ColorEfexParams"));
}

const n = (v: unknown, d = 0): number => (typeof v === "number" && Number.isFinite(v) ? v : d);
const pct = (v: unknown): number => {
  const x = n(v);
  return Math.abs(x) <= 1 ? x * 100 : x;
};
const ctr = (v: unknown): number => 200 * (n(v, 0.5) - 0.5);
// Limited to low..high, then one decimal with halves upwards.
const fit = (v: number, low: number, high: number): number =>
  Math.round(Math.min(high, Math.max(low, v)) * 10) / 10;

type Rule = (v: Obj) => { effect: string; params: Record<string, number> } | null;

const RULES: Readonly<Record<string, Rule>> = Object.freeze(
  Object.assign(Object.create(null) as Record<string, Rule>, {
    HazeRemovalExecute: (v: Obj) => {
      const amount = pct(own(v, "DehazingValue"));
      return amount === 0 ? null : { effect: "filter.dehaze", params: { amount: fit(amount, -100, 100) } };
    },
    HSL: (v: Obj) => {
      const params: Record<string, number> = {};
      const slices = own(v, "HSLHueSlices");
      if (Array.isArray(slices)) {
        slices.slice(0, MIXER_COLORS.length).forEach((slice, i) => {
          const colour = MIXER_COLORS[i];
          for (const [prefix, key] of [
            ["hue", "Hue"],
            ["sat", "Saturation"],
            ["lum", "Luminance"],
          ] as const) {
            const x = pct(own(slice, key));
            if (x !== 0) params[`${prefix}_${colour}`] = fit(x, -100, 100);
          }
        });
      }
      const master = pct(own(own(v, "HSLMaster"), "Saturation"));
      if (master !== 0) params.saturation = fit(master, -100, 100);
      return Object.keys(params).length === 0 ? null : { effect: "core.basic", params };
    },
    Bring_Out_Details: (v: Obj) => {
      const combo = own(v, "DiameterComboBox");
      return {
        effect: "filter.bring-out-details",
        params: {
          detail: fit(n(own(v, "strengthFactor")), 0, 100),
          contrast: fit(n(own(v, "contrast")), -100, 100),
          saturation: fit(n(own(v, "saturation")), -100, 100),
          size: combo === "Small" ? 0 : combo === "Large" ? 2 : 1,
          protectSmooth: 0,
          protectHighlights: 0,
          protectShadows: 0,
          haloGuard: 0,
        },
      };
    },
    Polarization: (v: Obj) => {
      const strength = pct(own(v, "strength"));
      return strength === 0
        ? null
        : { effect: "filter.polarizer", params: { strength: fit(strength, 0, 100) } };
    },
    Pro_Contrast_option1: (v: Obj) => {
      const params = {
        correctCast: fit(pct(own(v, "pro_contrast_fixcolor")) * COLOR_EFEX_FACTORS.colorCast, 0, 100),
        correctContrast: fit(pct(own(v, "pro_contrast_fixbrightness")), 0, 100),
        dynamicContrast: fit(n(own(v, "totalStrength")), 0, 100),
      };
      return params.correctCast === 0 && params.correctContrast === 0 && params.dynamicContrast === 0
        ? null
        : { effect: "filter.pro-contrast", params };
    },
    SkylightFilter: (v: Obj) => {
      const strength = pct(own(v, "strength_sky"));
      return strength === 0
        ? null
        : { effect: "filter.skylight", params: { strength: fit(strength, 0, 100) } };
    },
    BrillianceWarmth_II: (v: Obj) => ({
      effect: "filter.brilliance",
      params: {
        vibrance: fit(ctr(own(v, "saturation")), -100, 100),
        warmth: fit(ctr(own(v, "warmth")) * COLOR_EFEX_FACTORS.warmth, -100, 100),
        brightness: 0,
      },
    }),
    Grain: () => ({ effect: "filter.grain", params: { amount: 8, size: 10 } }),
    GraduatedNeutralDensity: (v: Obj) => ({
      effect: "filter.graduated-nd",
      params: {
        top: fit(ctr(own(v, "upperTon")) * COLOR_EFEX_FACTORS.graduatedTone, -100, 100),
        bottom: fit(ctr(own(v, "lowerTon")) * COLOR_EFEX_FACTORS.graduatedTone, -100, 100),
        position: fit(100 * n(own(v, "vshift"), 0.5), 0, 100),
        transition: fit(100 * n(own(v, "blend"), 0.4), 0, 100),
        rotation: fit((180 * (n(own(v, "rotation"), Math.PI / 2) - Math.PI / 2)) / Math.PI, -45, 45),
      },
    }),
    TonalContrast_3: (v: Obj) => {
      const type = own(v, "TCTypeCombo");
      return {
        effect: "filter.tonal-contrast",
        params: {
          highlights: fit((n(own(v, "strength0_hi")) + 100) / 2, 0, 100),
          midtones: fit((n(own(v, "strength0_med")) + 100) / 2, 0, 100),
          shadows: fit((n(own(v, "strength0_low")) + 100) / 2, 0, 100),
          saturation: fit(n(own(v, "saturation")), -100, 100),
          type: type === "Strong" ? 2 : type === "Balanced" ? 1 : 0,
        },
      };
    },
    Dark_Contrasts: (v: Obj) => ({
      effect: "filter.dark-contrasts",
      params: {
        strength: fit(n(own(v, "strengthFactor")), 0, 100),
        brightness: fit(n(own(v, "brightness")), -100, 100),
        contrast: fit(n(own(v, "contrast")), -100, 100),
        saturation: fit(n(own(v, "saturation")), -100, 100),
      },
    }),
    WhiteNeutralizer: (v: Obj) => {
      const neutralize = pct(own(v, "neutralize"));
      return neutralize === 0
        ? null
        : {
            effect: "filter.cast-remover",
            params: { strength: fit(neutralize * COLOR_EFEX_FACTORS.colorCast, 0, 100), keepWarmth: 0 },
          };
    },
    DarkenLightenCenter: (v: Obj) => ({
      effect: "filter.center-focus",
      params: {
        centerBrightness: fit(pct(own(v, "brightness_center")), -100, 100),
        borderBrightness: fit(pct(own(v, "brightness_border")), -100, 100),
        centerSize: fit(pct(own(v, "centerSize")), 0, 100),
        centerX: fit(100 * n(own(v, "vignetteCenterX"), 0.5), 0, 100),
        centerY: fit(100 * n(own(v, "vignetteCenterY"), 0.5), 0, 100),
        roundness: 0,
        feather: 70,
      },
    }),
  }),
);

export function convertColorEfex(
  value: unknown,
  fallbackName = "Imported preset",
): { preset: Preset; skipped: string[] } {
  if (!isColorEfexPreset(value)) throw new Error(NOT_COLOR_EFEX);
  const info = own(value, "Info");
  const ownName = own(info, "name");
  const name = typeof ownName === "string" && ownName.trim() !== "" ? ownName.trim() : fallbackName;
  const effects: PresetEffect[] = [];
  const skipped: string[] = [];
  for (const entry of own(own(value, "Corrections"), "ColorEfexParams") as unknown[]) {
    if (!isObject(entry)) continue;
    const key = Object.keys(entry)[0];
    if (key === undefined) continue;
    const filter = entry[key];
    if (!isObject(filter)) continue;
    const rule = Object.prototype.hasOwnProperty.call(RULES, key) ? RULES[key] : undefined;
    if (!rule) {
      skipped.push(key);
      continue;
    }
    const converted = rule(filter);
    if (!converted) continue;
    const baseFill = own(filter, "baseFill");
    effects.push({
      effect: converted.effect,
      params: converted.params,
      enabled: own(filter, "DisableFilter") !== true,
      opacity:
        typeof baseFill === "number" && Number.isFinite(baseFill) ? Math.min(1, Math.max(0, baseFill)) : 1,
    });
  }
  if (effects.length === 0) throw new Error(`“${name}” has no filters Lumaquill can use.`);
  const description =
    skipped.length === 0
      ? "Imported from Color Efex (close match)."
      : `Imported from Color Efex (close match). Not available: ${skipped.join(", ")}.`;
  return {
    preset: {
      schemaVersion: 1,
      id: `cefex-${textHash(name + JSON.stringify(effects))}`,
      name,
      description,
      collections: [IMPORTED],
      tags: ["Color Efex"],
      category: "Core",
      favorite: false,
      builtIn: false,
      effects,
    },
    skipped,
  };
}

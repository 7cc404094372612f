// Lightroom presets (".xmp" develop settings in the "crs" namespace and the older ".lrtemplate"
// Lua tables) as presets of ours. The readers are pattern scans over the text, not full XML or
// Lua parsers; they run in time proportional to the text and keep settings in records without
// a prototype, so no name in a file can reach the page's objects.
import { MIXER_COLORS } from "../../engine/adjust/basic-params";
import { IMPORTED, type Preset, type PresetEffect } from "../model";
import { curveFunction } from "./curve";
import { fnvHash } from "./hashes";
import { fillLut, LUT_EFFECT_ID, lutCodec } from "./lut-codec";
import {
  decodeEntities,
  findAssignedTable,
  isDigit,
  isLetter,
  isSpace,
  isWordChar,
  skipSpaces,
  skipWhile,
} from "./text-scan";

export const CURVE_NAMES = [
  "ToneCurvePV2012",
  "ToneCurvePV2012Red",
  "ToneCurvePV2012Green",
  "ToneCurvePV2012Blue",
] as const;

export interface LightroomSettings {
  name: string;
  values: Record<string, string>;
  curves: Record<string, number[]>;
  hasMasks: boolean;
}

const record = <T>(): Record<string, T> => Object.create(null) as Record<string, T>;
const isAlnum = (c: string) => isLetter(c) || isDigit(c);

export function isLightroomXmp(text: string): boolean {
  for (let at = text.indexOf("xmlns:crs"); at >= 0; at = text.indexOf("xmlns:crs", at + 9)) {
    if (text[skipWhile(text, at + 9, (c) => c === " ")] === "=") return true;
  }
  for (let at = text.indexOf("crs:"); at >= 0; at = text.indexOf("crs:", at + 4)) {
    const end = skipWhile(text, at + 4, isLetter);
    if (end > at + 4 && text[skipWhile(text, end, (c) => c === " ")] === "=") return true;
    if (at > 0 && text[at - 1] === "<" && isLetter(text[at + 4] ?? "")) return true;
  }
  return false;
}

export function isLrTemplate(text: string): boolean {
  return findAssignedTable(text, "s") >= 0 && findAssignedTable(text, "settings") >= 0;
}

// Every numeric pair "x, y" of the rdf:li items between `from` and `to`.
function curvePoints(text: string, from: number, to: number): number[] {
  const numbers: number[] = [];
  for (let at = text.indexOf("<rdf:li", from); at >= 0 && at < to; at = text.indexOf("<rdf:li", at + 7)) {
    const open = text.indexOf(">", at);
    if (open < 0 || open >= to) break;
    const close = text.indexOf("</rdf:li>", open);
    if (close < 0 || close > to) break;
    const pair = /^\s*([-0-9.]+)\s*,\s*([-0-9.]+)\s*$/.exec(text.slice(open + 1, close));
    if (pair) {
      const x = Number(pair[1]),
        y = Number(pair[2]);
      if (Number.isFinite(x) && Number.isFinite(y)) numbers.push(x, y);
    }
    at = close;
  }
  return numbers;
}

// Start of the first element <crs:NAME ...> whose name is exactly NAME, or -1.
function findElement(text: string, name: string, from = 0): number {
  const tag = `<crs:${name}`;
  for (let at = text.indexOf(tag, from); at >= 0; at = text.indexOf(tag, at + tag.length)) {
    const next = text[at + tag.length] ?? "";
    if (next === ">" || isSpace(next) || next === "/") return at;
  }
  return -1;
}

export function readXmp(text: string): LightroomSettings {
  const values = record<string>();
  // crs:NAME = "VALUE" attributes
  for (let at = text.indexOf("crs:"); at >= 0; at = text.indexOf("crs:", at + 4)) {
    const nameEnd = skipWhile(text, at + 4, isAlnum);
    if (nameEnd === at + 4) continue;
    let i = skipSpaces(text, nameEnd);
    if (text[i] !== "=") continue;
    i = skipSpaces(text, i + 1);
    if (text[i] !== '"') continue;
    const close = text.indexOf('"', i + 1);
    if (close < 0) break; // no later value can be closed either
    values[text.slice(at + 4, nameEnd)] = decodeEntities(text.slice(i + 1, close));
    at = close - 3;
  }
  // <crs:NAME ...>text</crs:NAME> elements without markup inside
  for (let at = text.indexOf("<crs:"); at >= 0; at = text.indexOf("<crs:", at + 5)) {
    const nameEnd = skipWhile(text, at + 5, isAlnum);
    if (nameEnd === at + 5) continue;
    // the end of the opening tag, looked for only up to the next "<"
    const open = skipWhile(text, nameEnd, (c) => c !== ">" && c !== "<");
    if (open >= text.length) break;
    if (text[open] !== ">" || text[open - 1] === "/") continue;
    const next = text.indexOf("<", open + 1);
    if (next < 0) break;
    const name = text.slice(at + 5, nameEnd);
    if (text.startsWith(`</crs:${name}`, next))
      values[name] = decodeEntities(text.slice(open + 1, next)).trim();
    at = next - 5;
  }
  const curves = record<number[]>();
  for (const name of CURVE_NAMES) {
    const at = findElement(text, name);
    if (at < 0) continue;
    const end = text.indexOf(`</crs:${name}>`, at);
    const points = curvePoints(text, at, end < 0 ? text.length : end);
    if (points.length >= 4) curves[name] = points;
  }
  let name = "";
  const nameAt = findElement(text, "Name");
  if (nameAt >= 0) {
    const end = text.indexOf("</crs:Name>", nameAt);
    const li = text.indexOf("<rdf:li", nameAt);
    if (li >= 0 && (end < 0 || li < end)) {
      const open = text.indexOf(">", li);
      const close = open < 0 ? -1 : text.indexOf("</rdf:li>", open);
      if (close >= 0) name = decodeEntities(text.slice(open + 1, close)).trim();
    }
  }
  if (name === "" && values.Name !== undefined) name = values.Name;
  for (let at = text.indexOf("<crs:Look"); at >= 0; at = text.indexOf("<crs:Look", at + 9)) {
    const next = text[at + 9] ?? "";
    if (next === " " || next === ">") {
      values.Look = "1";
      break;
    }
  }
  const hasMasks = [
    "crs:MaskGroupBasedCorrections",
    "crs:GradientBasedCorrections",
    "crs:CircularGradientBasedCorrections",
    "crs:PaintBasedCorrections",
  ].some((m) => text.includes(m));
  return { name, values, curves, hasMasks };
}

// Lua number: optional sign, digits, optional fraction; the end of it, or -1.
function luaNumberEnd(text: string, i: number): number {
  if (text[i] === "-" || text[i] === "+") i++;
  const digits = skipWhile(text, i, isDigit);
  if (digits === i) return -1;
  if (text[digits] === "." && isDigit(text[digits + 1] ?? "")) return skipWhile(text, digits + 1, isDigit);
  return digits;
}

// The identifier that ends just before `=` at `eq` (spaces allowed between), or "".
function nameBefore(text: string, eq: number, floor: number): string {
  let end = eq;
  while (end > floor && isSpace(text[end - 1])) end--;
  let start = end;
  while (start > floor && isWordChar(text[start - 1])) start--;
  return start < end && !isDigit(text[start]) ? text.slice(start, end) : "";
}

const LIST_CHAR = (c: string) => isDigit(c) || c === "-" || c === "." || c === "," || isSpace(c);

export function readLrTemplate(text: string): LightroomSettings {
  const start = findAssignedTable(text, "settings");
  const from = start < 0 ? 0 : start;
  const values = record<string>();
  const curves = record<number[]>();
  // NAME = { numbers } lists
  for (let brace = text.indexOf("{", from); brace >= 0; brace = text.indexOf("{", brace + 1)) {
    const eq = skipBack(text, brace, from);
    if (eq < 0 || text[eq] !== "=") continue;
    const name = nameBefore(text, eq, from);
    const end = skipWhile(text, brace + 1, LIST_CHAR);
    if (text[end] !== "}" || !(CURVE_NAMES as readonly string[]).includes(name)) continue;
    const numbers = text
      .slice(brace + 1, end)
      .split(",")
      .map((s) => s.trim())
      .filter((s) => s !== "")
      .map(Number);
    if (numbers.length >= 4 && numbers.every(Number.isFinite)) curves[name] = numbers;
  }
  // NAME = number | true | false followed by ","
  for (let eq = text.indexOf("=", from); eq >= 0; eq = text.indexOf("=", eq + 1)) {
    const name = nameBefore(text, eq, from);
    if (name === "") continue;
    const i = skipSpaces(text, eq + 1);
    let end = luaNumberEnd(text, i);
    let value = end < 0 ? "" : text.slice(i, end);
    if (end < 0 && text.startsWith("true", i) && !isWordChar(text[i + 4] ?? ""))
      [end, value] = [i + 4, "True"];
    if (end < 0 && text.startsWith("false", i) && !isWordChar(text[i + 5] ?? ""))
      [end, value] = [i + 5, "False"];
    if (end < 0 || text[skipSpaces(text, end)] !== ",") continue;
    values[name] = value;
  }
  return {
    name: lrTitle(text),
    values,
    curves,
    hasMasks: ["CorrectionMasks", "GradientBasedCorrections", "PaintBasedCorrections"].some((m) =>
      text.includes(m),
    ),
  };
}

// Position of the first non-space character before `at` (not before floor), or -1.
function skipBack(text: string, at: number, floor: number): number {
  let i = at - 1;
  while (i >= floor && isSpace(text[i])) i--;
  return i >= floor ? i : -1;
}

function lrTitle(text: string): string {
  for (let at = text.indexOf("title"); at >= 0; at = text.indexOf("title", at + 5)) {
    let i = skipSpaces(text, at + 5);
    if (text[i] !== "=") continue;
    i = skipSpaces(text, i + 1);
    if (text.startsWith("ZSTR", i)) i = skipSpaces(text, i + 4);
    if (text[i] !== '"') continue;
    const close = text.indexOf('"', i + 1);
    if (close < 0) return "";
    const title = text.slice(i + 1, close);
    return title.slice(title.lastIndexOf("=") + 1).trim();
  }
  return "";
}

const NO_SETTINGS = " has no settings Lumaquill can use.";
const LR_NAMES = ["Red", "Orange", "Yellow", "Green", "Aqua", "Blue", "Purple", "Magenta"];
const IDENTITY_CURVE = [0, 0, 255, 255];

const isIdentity = (points: readonly number[] | undefined): boolean => {
  if (!points) return true;
  for (let i = 0; i + 1 < points.length; i += 2) if (Math.abs(points[i] - points[i + 1]) > 0.5) return false;
  return true;
};

export function convertLightroom(
  settings: LightroomSettings,
  fallbackName = "Lightroom preset",
): { preset: Preset; skipped: string[] } {
  const v = settings.values;
  const has = (key: string) => v[key] !== undefined && v[key] !== "";
  const num = (key: string) => {
    const x = Number(v[key]);
    return has(key) && Number.isFinite(x) ? x : 0;
  };
  const clamp = (x: number, low: number, high: number) => Math.min(high, Math.max(low, x));
  const basic: Record<string, number> = {};
  const map = (param: string, key: string, low = -100, high = 100): boolean => {
    if (!has(key) || num(key) === 0) return false;
    basic[param] = clamp(num(key), low, high);
    return true;
  };
  const take = (param: string, key: string, low: number, high: number) => {
    if (has(key)) basic[param] = clamp(num(key), low, high);
  };
  const skipped: string[] = [];
  map("exposure", has("Exposure2012") ? "Exposure2012" : "Exposure", -5, 5);
  map("contrast", has("Contrast2012") ? "Contrast2012" : "Contrast");
  map("highlights", "Highlights2012");
  map("shadows", "Shadows2012");
  map("whites", "Whites2012");
  map("blacks", "Blacks2012");
  map("wbTemperature", "IncrementalTemperature", -150, 100);
  map("wbTint", "IncrementalTint");
  if (!has("IncrementalTemperature") && has("Temperature") && v.WhiteBalance !== "As Shot")
    skipped.push("White balance (Kelvin)");
  map("vibrance", "Vibrance");
  map("saturation", "Saturation");
  map("texture", "Texture");
  map("clarity", has("Clarity2012") ? "Clarity2012" : "Clarity");
  map("dehaze", "Dehaze");
  if (map("vignette", "PostCropVignetteAmount")) {
    take("vignetteMidpoint", "PostCropVignetteMidpoint", 0, 100);
    map("vignetteRoundness", "PostCropVignetteRoundness");
    take("vignetteFeather", "PostCropVignetteFeather", 0, 100);
    map("vignetteHighlights", "PostCropVignetteHighlightContrast", 0, 100);
  }
  if (map("grain", "GrainAmount", 0, 100)) take("grainSize", "GrainSize", 0, 100);
  map("curveHighlights", "ParametricHighlights");
  map("curveLights", "ParametricLights");
  map("curveDarks", "ParametricDarks");
  map("curveShadows", "ParametricShadows");
  take("curveSplit1", "ParametricShadowSplit", 5, 45);
  take("curveSplit2", "ParametricMidtoneSplit", 30, 70);
  take("curveSplit3", "ParametricHighlightSplit", 55, 95);
  const grey = v.ConvertToGrayscale === "True";
  MIXER_COLORS.forEach((colour, i) => {
    if (grey) {
      map(`lum_${colour}`, `GrayMixer${LR_NAMES[i]}`);
    } else {
      map(`hue_${colour}`, `HueAdjustment${LR_NAMES[i]}`);
      map(`sat_${colour}`, `SaturationAdjustment${LR_NAMES[i]}`);
      map(`lum_${colour}`, `LuminanceAdjustment${LR_NAMES[i]}`);
    }
  });
  if (grey) {
    basic.saturation = -100;
    delete basic.vibrance;
  }
  const effects: PresetEffect[] = [];
  if (Object.keys(basic).length > 0) effects.push({ effect: "core.basic", params: basic });

  const curves = settings.curves;
  if (CURVE_NAMES.some((name) => curves[name] !== undefined && !isIdentity(curves[name]))) {
    const curve = (name: string) => curveFunction(curves[name] ?? IDENTITY_CURVE);
    const master = curve("ToneCurvePV2012");
    const channel = [
      curve("ToneCurvePV2012Red"),
      curve("ToneCurvePV2012Green"),
      curve("ToneCurvePV2012Blue"),
    ];
    const size = 33;
    // Each output channel depends on its own input only: one table per channel.
    const tables = channel.map((c) => Array.from({ length: size }, (_, i) => c(master(i / (size - 1)))));
    const lut = fillLut(size, (r, g, b, out) => {
      out[0] = tables[0][Math.round(r * (size - 1))];
      out[1] = tables[1][Math.round(g * (size - 1))];
      out[2] = tables[2][Math.round(b * (size - 1))];
    });
    effects.push({
      effect: LUT_EFFECT_ID,
      params: { strength: 100, lut: lutCodec().encodeLut(lut), lutName: "Tone Curve" },
    });
  }

  let midHue = num("ColorGradeMidtoneHue"),
    midSat = num("ColorGradeMidtoneSat");
  if (midSat === 0 && num("ColorGradeGlobalSat") !== 0) {
    midHue = num("ColorGradeGlobalHue");
    midSat = num("ColorGradeGlobalSat");
  }
  const grading = {
    shadowHue: num("SplitToningShadowHue"),
    shadowSat: num("SplitToningShadowSaturation"),
    shadowLum: num("ColorGradeShadowLum"),
    midHue,
    midSat,
    midLum: num("ColorGradeMidtoneLum"),
    highlightHue: num("SplitToningHighlightHue"),
    highlightSat: num("SplitToningHighlightSaturation"),
    highlightLum: num("ColorGradeHighlightLum"),
    blending: has("ColorGradeBlending") ? num("ColorGradeBlending") : 50,
    balance: num("SplitToningBalance"),
  };
  if (
    [
      grading.shadowSat,
      grading.midSat,
      grading.highlightSat,
      grading.shadowLum,
      grading.midLum,
      grading.highlightLum,
    ].some((x) => x !== 0)
  ) {
    effects.push({ effect: "filter.color-grading", params: grading });
  }

  if (settings.hasMasks) skipped.push("Masks");
  const profile = v.CameraProfile ?? "";
  if (
    has("Look") ||
    has("LookName") ||
    (has("CameraProfile") && !profile.startsWith("Adobe Standard") && !profile.startsWith("Adobe Color"))
  )
    skipped.push("Profile");
  if (["LensProfileEnable", "AutoLateralCA", "PerspectiveUpright"].some((k) => num(k) !== 0))
    skipped.push("Lens corrections");
  if (
    [
      "RedHue",
      "RedSaturation",
      "GreenHue",
      "GreenSaturation",
      "BlueHue",
      "BlueSaturation",
      "ShadowTint",
    ].some((k) => num(k) !== 0)
  ) {
    skipped.push("Calibration");
  }

  const name = settings.name !== "" ? settings.name : fallbackName;
  if (effects.length === 0) throw new Error(`“${name}”${NO_SETTINGS}`);
  const description =
    skipped.length === 0
      ? "Imported from Lightroom (close match)."
      : `Imported from Lightroom (close match). Not available: ${skipped.join(", ")}.`;
  const id = `lr-${fnvHash(name + String(JSON.stringify(effects).length) + JSON.stringify(basic))}`;
  return {
    preset: {
      schemaVersion: 1,
      id,
      name,
      description,
      collections: [IMPORTED],
      tags: ["Lightroom"],
      category: grey ? "Black & White" : "Core",
      favorite: false,
      builtIn: false,
      effects,
    },
    skipped,
  };
}

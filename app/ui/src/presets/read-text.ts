// One preset file's text as presets, whatever it holds: our own preset files, Color Efex
// presets, Lightroom presets or a ".cube" LUT. The file name decides first, the content second.
import {
  convertColorEfex,
  convertCube,
  convertLightroom,
  isColorEfexPreset,
  isLightroomXmp,
  isLrTemplate,
  readLrTemplate,
  readXmp,
} from "./import";
import { parsePreset, withMyPresets, type Preset } from "./model";

const LUT_KEYWORDS = ["TITLE", "LUT_3D_SIZE", "LUT_1D_SIZE", "DOMAIN_M"];

// Whether the text, after blank and "#" comment lines, starts with a LUT keyword.
function looksLikeCube(text: string): boolean {
  let at = 0;
  while (at < text.length) {
    const end = text.indexOf("\n", at);
    const line = text.slice(at, end < 0 ? text.length : end).trim();
    if (line !== "" && !line.startsWith("#")) {
      const head = line.slice(0, 12).toUpperCase();
      return LUT_KEYWORDS.some((k) => head.startsWith(k));
    }
    if (end < 0) break;
    at = end + 1;
  }
  return false;
}

// Deeper than any preset file is written; a deeper text is refused before it is parsed.
export const MAX_JSON_DEPTH = 64;
export const TOO_DEEP = "The preset file is nested too deeply.";

// The deepest nesting of arrays and objects in a JSON text (brackets inside strings ignored).
function jsonDepth(text: string): number {
  let depth = 0,
    deepest = 0,
    inString = false;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (inString) {
      if (c === 92)
        i++; // backslash: the next character is escaped
      else if (c === 34) inString = false;
    } else if (c === 34) {
      inString = true;
    } else if (c === 91 || c === 123) {
      if (++depth > deepest) deepest = depth;
    } else if (c === 93 || c === 125) {
      depth--;
    }
  }
  return deepest;
}

export function readPresetText(text: string, fileName = ""): Preset[] {
  const lower = fileName.toLowerCase();
  const dot = fileName.lastIndexOf(".");
  const baseName = dot < 0 ? fileName : fileName.slice(0, dot);
  const mine = (p: Preset): Preset => ({ ...p, collections: withMyPresets(p.collections) });
  const start = text.trimStart()[0];
  const jsonLike = start === "[" || start === "{";
  const cube = () => [mine(convertCube(text, fileName))];
  const xmp = () => [mine(convertLightroom(readXmp(text), baseName || undefined).preset)];
  const template = () => [mine(convertLightroom(readLrTemplate(text), baseName || undefined).preset)];
  // A known extension decides alone (an ".xmp" file is Lightroom XMP whatever it holds).
  if (lower.endsWith(".cube")) return cube();
  if (lower.endsWith(".xmp")) return xmp();
  if (lower.endsWith(".lrtemplate")) return template();
  if (looksLikeCube(text)) return cube();
  if (!jsonLike && isLightroomXmp(text)) return xmp();
  if (!jsonLike && isLrTemplate(text)) return template();
  if (jsonDepth(text) > MAX_JSON_DEPTH) throw new Error(TOO_DEEP);
  const value: unknown = JSON.parse(text);
  if (isColorEfexPreset(value)) {
    const name = fileName.replace(/\.json$/i, "");
    return [mine(convertColorEfex(value, name || undefined).preset)];
  }
  const list = value as Record<string, unknown>;
  const candidates: unknown[] = Array.isArray(value)
    ? value
    : value !== null &&
        typeof value === "object" &&
        Object.prototype.hasOwnProperty.call(value, "presets") &&
        Array.isArray(list.presets)
      ? (list.presets as unknown[])
      : [value];
  const presets: Preset[] = [];
  for (const candidate of candidates) {
    try {
      presets.push({ ...mine(parsePreset(candidate)), builtIn: false });
    } catch {
      console.warn("[Lumaquill] skipped invalid preset");
    }
  }
  return presets;
}

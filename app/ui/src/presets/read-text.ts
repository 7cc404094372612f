// One preset file's text as presets, whatever it holds: our own preset files, Color Efex
// presets, Lightroom presets or a ".cube" LUT. The file name decides first, the content second.
import { convertColorEfex, convertCube, convertLightroom, isColorEfexPreset, isLightroomXmp, isLrTemplate, readLrTemplate, readXmp } from "./import";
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

export function readPresetText(text: string, fileName = ""): Preset[] {
  const lower = fileName.toLowerCase();
  const dot = fileName.lastIndexOf(".");
  const baseName = dot < 0 ? fileName : fileName.slice(0, dot);
  const mine = (p: Preset): Preset => ({ ...p, collections: withMyPresets(p.collections) });
  const start = text.trimStart()[0];
  const jsonLike = start === "[" || start === "{";
  if (lower.endsWith(".cube") || looksLikeCube(text)) return [mine(convertCube(text, fileName))];
  if (lower.endsWith(".xmp") || (!jsonLike && isLightroomXmp(text))) {
    return [mine(convertLightroom(readXmp(text), baseName || undefined).preset)];
  }
  if (lower.endsWith(".lrtemplate") || (!jsonLike && isLrTemplate(text))) {
    return [mine(convertLightroom(readLrTemplate(text), baseName || undefined).preset)];
  }
  const value: unknown = JSON.parse(text);
  if (isColorEfexPreset(value)) {
    const name = fileName.replace(/\.json$/i, "");
    return [mine(convertColorEfex(value, name || undefined).preset)];
  }
  const list = value as Record<string, unknown>;
  const candidates: unknown[] = Array.isArray(value)
    ? value
    : value !== null && typeof value === "object" && Object.prototype.hasOwnProperty.call(value, "presets") && Array.isArray(list.presets)
      ? list.presets as unknown[]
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

// The preset record: validation of stored and imported presets, their tags, and the edit steps
// a preset becomes when applied.
import { cleanTag, MAX_TAGS } from "../controls/tag-rules";
import { plainRecord } from "../engine/effect";
import type { PipelineStep } from "../engine/pipeline";

export { cleanTag, MAX_TAGS };
export const MAX_TAG_LENGTH = 24;
export const MY_PRESETS = "My Presets";
export const IMPORTED = "Imported";
export const PRESET_FILE_EXTENSIONS = ["json", "xmp", "lrtemplate", "cube"] as const;
export const RECENT_LIMIT = 8;

export type PresetCategory = "Core" | "Color" | "Black & White";
export type PresetParams = Record<string, unknown>;

export interface PresetEffect {
  effect: string;
  enabled?: boolean;
  opacity?: number;
  params: PresetParams;
}

export interface Preset {
  schemaVersion: 1;
  id: string;
  name: string;
  description?: string;
  collections?: string[];
  tags?: string[];
  category: PresetCategory;
  favorite: boolean;
  builtIn: boolean;
  effects: PresetEffect[];
}

export const NOT_AN_OBJECT = "Preset must be an object.";
export const BAD_METADATA = "Preset metadata is invalid or unsupported.";
export const NO_EFFECTS = "Preset must contain at least one effect.";
export const BAD_EFFECT = "Preset contains an invalid effect.";

const isObject = (v: unknown): v is Record<string, unknown> =>
  typeof v === "object" && v !== null && !Array.isArray(v);
const own = (o: Record<string, unknown>, key: string): unknown =>
  Object.prototype.hasOwnProperty.call(o, key) ? o[key] : undefined;

// Missing or null → 1; not a finite number → 0; otherwise limited to 0..1.
export function presetOpacity(value: unknown): number {
  if (value === undefined || value === null) return 1;
  if (typeof value !== "number" || !Number.isFinite(value)) return 0;
  return Math.min(1, Math.max(0, value));
}

export function normalizeTags(list: readonly unknown[]): string[] {
  const kept: string[] = [];
  for (const entry of list) {
    if (kept.length >= MAX_TAGS) break;
    if (typeof entry !== "string") continue;
    const tag = cleanTag(entry);
    if (tag === "" || kept.some((k) => k.toLowerCase() === tag.toLowerCase())) continue;
    kept.push(tag);
  }
  return kept;
}

// Parameter values are numbers, texts, booleans or null; nested values are dropped.
const isPlainValue = (v: unknown): boolean =>
  v === null || typeof v === "number" || typeof v === "string" || typeof v === "boolean";

// The parameters of a preset's effect: plain values only, and never a step's mask view, which is
// the stage's alone (an edit recorded by an older build may carry one).
function presetParams(value: unknown): Record<string, unknown> {
  const params = plainRecord(value, isPlainValue);
  delete params.maskView;
  return params;
}

// A checked, normalised copy of a preset read from anywhere; throws an Error with the reason.
// Only own members are read, and parameters are copied into fresh plain records.
export function parsePreset(value: unknown): Preset {
  if (!isObject(value)) throw new Error(NOT_AN_OBJECT);
  const id = own(value, "id");
  const name = own(value, "name");
  if (own(value, "schemaVersion") !== 1 || typeof id !== "string" || typeof name !== "string") {
    throw new Error(BAD_METADATA);
  }
  const effects = own(value, "effects");
  if (!Array.isArray(effects) || effects.length === 0) throw new Error(NO_EFFECTS);
  for (const e of effects) {
    if (!isObject(e) || typeof own(e, "effect") !== "string" || !isObject(own(e, "params")))
      throw new Error(BAD_EFFECT);
  }
  const preset: Preset = { schemaVersion: 1, id, name } as Preset;
  const description = own(value, "description");
  if (typeof description === "string") preset.description = description;
  const collections = own(value, "collections");
  if (Array.isArray(collections))
    preset.collections = collections.filter((c): c is string => typeof c === "string");
  const tags = own(value, "tags");
  if (Array.isArray(tags)) preset.tags = normalizeTags(tags);
  const category = own(value, "category");
  preset.category = category === "Color" || category === "Black & White" ? category : "Core";
  preset.favorite = Boolean(own(value, "favorite"));
  preset.builtIn = Boolean(own(value, "builtIn"));
  preset.effects = effects.map((e: Record<string, unknown>) => ({
    effect: own(e, "effect") as string,
    enabled: own(e, "enabled") !== false,
    opacity: presetOpacity(own(e, "opacity")),
    params: presetParams(own(e, "params")),
  }));
  return preset;
}

// The edit steps of a preset, in its order; each step is named after the preset.
export function presetToSteps(preset: Preset): Array<PipelineStep & { source: string }> {
  return preset.effects.map((e, i) => ({
    id: `${preset.id}-${i}`,
    source: preset.name,
    effectId: e.effect,
    enabled: e.enabled !== false,
    opacity: presetOpacity(e.opacity),
    parameters: plainRecord(e.params) as PipelineStep["parameters"],
  }));
}

export function withMyPresets(collections?: readonly string[]): string[] {
  return [MY_PRESETS, ...(collections ?? []).filter((c) => c !== MY_PRESETS)];
}

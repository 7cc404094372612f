// The preset side of the editing screen without a screen: the presets a studio offers, its
// categories and filter groups, when choosing a preset asks first and what the question says,
// the save form's starting values, and imported presets made safe to add to the list.
import {
  builtInPresets,
  IMPORTED,
  ilvoPresets,
  ILVO_CATEGORIES,
  MY_PRESETS,
  newPresetId,
  PRESET_CATEGORIES,
  presetToSteps,
} from "../presets";
import type { Preset } from "../presets";
import type { BrowserPreset } from "../browser/browser-math";
import type { PresetSteps } from "./stack";

export type Studio = "tavrel" | "ilvo";

// The preset that the automatic beauty remakes for the face in the photo.
export const AUTO_BEAUTY_ID = "ilvo-auto-beauty";
export type EditorPreset = BrowserPreset & PresetSteps & { preset: Preset };

export const STUDIO_KEY = "orvantis.studio";
export const STUDIO_TITLES: Record<Studio, string> = { tavrel: "Lumaquill Tavrel", ilvo: "Lumaquill Ilvo" };
export const STUDIO_TABS: ReadonlyArray<{ studio: Studio; label: string; title: string }> = [
  { studio: "tavrel", label: "Tavrel", title: "Filters and looks" },
  { studio: "ilvo", label: "Ilvo", title: "Portraits: skin, body, background" },
];
const PORTRAIT_GROUPS = ["Portrait", "Face", "Body"];

export function toEditorPreset(preset: Preset): EditorPreset {
  return {
    id: preset.id,
    name: preset.name,
    description: preset.description,
    collections: preset.collections,
    tags: preset.tags,
    builtIn: preset.builtIn,
    steps: presetToSteps(preset),
    preset,
  };
}

// The general catalogue's first entry is the screen's starting point and its Reset.
export const BUILT_IN_PRESETS: readonly EditorPreset[] = builtInPresets.map(toEditorPreset);
export const PORTRAIT_PRESETS: readonly EditorPreset[] = ilvoPresets.map(toEditorPreset);
export const FIRST_PRESET: EditorPreset | null = BUILT_IN_PRESETS[0] ?? null;
export const DEFAULT_FAVORITES: readonly string[] = [...builtInPresets, ...ilvoPresets]
  .filter((p) => p.favorite)
  .map((p) => p.id);

export function studioPresets(studio: Studio, user: readonly EditorPreset[]): EditorPreset[] {
  return [...user, ...(studio === "ilvo" ? PORTRAIT_PRESETS : BUILT_IN_PRESETS)];
}

export function studioCategories(studio: Studio, user: readonly EditorPreset[]): string[] {
  if (studio === "ilvo") return [MY_PRESETS, ...ILVO_CATEGORIES];
  const imported = user.some((p) => (p.collections ?? []).includes(IMPORTED));
  return [MY_PRESETS, ...(imported ? [IMPORTED] : []), ...PRESET_CATEGORIES];
}

export function studioFilterGroups(studio: Studio, groups: readonly string[]): string[] {
  if (studio !== "ilvo") return [...groups];
  const first = PORTRAIT_GROUPS.filter((g) => groups.includes(g));
  return [...first, ...groups.filter((g) => !first.includes(g))];
}

export function findPreset(
  id: string | null,
  ...lists: ReadonlyArray<readonly EditorPreset[]>
): EditorPreset | null {
  if (!id) return null;
  for (const list of lists) {
    const found = list.find((p) => p.id === id);
    if (found) return found;
  }
  return null;
}

export interface ChoiceState {
  studio: Studio;
  changed: boolean;
  stackedNames: readonly string[];
  signature: string;
  activeId: string | null;
}

// The stack holds user changes when it was changed or presets were added on top, and is not empty.
export const holdsUserChanges = (s: ChoiceState) =>
  (s.changed || s.stackedNames.length > 0) && s.signature !== "[]";

// Whether choosing a preset asks first (replace or add on top).
export function choiceAsks(s: ChoiceState, presetId: string): boolean {
  if (holdsUserChanges(s)) return true;
  return s.studio === "ilvo" && presetId !== s.activeId && s.signature !== "[]";
}

export interface ChoiceDialog {
  title: string;
  text: string;
  params: Record<string, string>;
  buttons: Array<"cancel" | "add" | "replace">;
}

export function choiceDialog(s: ChoiceState, name: string, activeName: string | null): ChoiceDialog {
  const buttons: ChoiceDialog["buttons"] =
    s.studio === "ilvo" ? ["cancel", "replace", "add"] : ["cancel", "add", "replace"];
  if (s.studio === "tavrel" || holdsUserChanges(s)) {
    return {
      title: "Replace your edits with “{name}”?",
      text: "The stack has changes you made. Replacing starts again from this preset and your changes are lost. Add on top keeps them and adds the preset's filters above.",
      params: { name },
      buttons,
    };
  }
  const names = [...(activeName ? [activeName] : []), ...s.stackedNames];
  return {
    title: "Add “{name}” to your retouch?",
    text: "Now on: {current}. Add on top keeps it and adds “{name}”; Replace starts again with “{name}” only.",
    params: { name, current: names.length > 0 ? names.join(" + ") : "your current retouch" },
    buttons,
  };
}

export interface SaveForm {
  name: string;
  categories: string[];
  tags: string[];
}

export function saveFormStart(
  active: EditorPreset | null,
  changed: boolean,
  myVersion: (name: string) => string,
): SaveForm {
  const name = !active ? "My preset" : active.builtIn || changed ? myVersion(active.name) : active.name;
  return {
    name,
    categories: (active?.collections ?? []).filter((c) => c !== MY_PRESETS),
    tags: active && !active.builtIn ? [...(active.tags ?? [])] : [],
  };
}

// Imported presets whose ids are already taken get new ones, so nothing known is overwritten.
export function importedWithFreshIds(
  imported: readonly Preset[],
  known: ReadonlySet<string>,
  newId = newPresetId,
): Preset[] {
  const taken = new Set(known);
  return imported.map((p) => {
    const preset = taken.has(p.id) ? { ...p, id: newId() } : p;
    taken.add(preset.id);
    return preset;
  });
}

// "Imported {n} preset(s) into {where}", and " · {n} file(s) skipped" when some files failed.
export function importMessage(
  imported: readonly Preset[],
  failed: readonly string[],
  tr: (text: string, params?: Record<string, string | number>) => string,
): string {
  const where = imported.some((p) => (p.collections ?? []).includes(IMPORTED)) ? IMPORTED : MY_PRESETS;
  const text = tr("Imported {n} preset(s) into {where}", { n: imported.length, where: tr(where) });
  return failed.length === 0 ? text : text + " · " + tr("{n} file(s) skipped", { n: failed.length });
}

// An automatic beauty plan: the effects to put in place of the preset's own, and its notes.
export interface BeautyPlan {
  effects: Array<[string, Record<string, unknown>]>;
  notes: string[];
}

export function readBeautyPlan(value: unknown): BeautyPlan | null {
  if (typeof value !== "object" || value === null) return null;
  const { effects, notes } = value as { effects?: unknown; notes?: unknown };
  if (!Array.isArray(effects)) return null;
  const list = effects.filter(
    (e): e is [string, Record<string, unknown>] =>
      Array.isArray(e) &&
      typeof e[0] === "string" &&
      typeof e[1] === "object" &&
      e[1] !== null &&
      !Array.isArray(e[1]),
  );
  return {
    effects: list,
    notes: Array.isArray(notes) ? notes.filter((n): n is string => typeof n === "string") : [],
  };
}

export function presetWithPlan(preset: Preset, plan: BeautyPlan): Preset {
  return { ...preset, effects: plan.effects.map(([effect, params]) => ({ effect, params: { ...params } })) };
}

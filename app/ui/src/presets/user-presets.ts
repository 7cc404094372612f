// The user's own presets: made from the current edit, kept in "user-presets.json" through the
// back end with a second copy in local storage, exported to and imported from files.
import { invoke, messageOf, openDialog, saveDialog } from "../bridge";
import { plainRecord } from "../engine/effect";
import type { PipelineStep } from "../engine/pipeline";
import { fileName } from "../render/batch";
import { readStored, writeStored } from "../start/storage";
import { normalizeTags, PRESET_FILE_EXTENSIONS, withMyPresets, type Preset } from "./model";
import { readPresetText } from "./read-text";

export const USER_PRESETS_KEY = "orvantis.userPresets.v1";
export const EXPORT_FILE_NAME = "orvantis-presets.json";

export interface ImportResult {
  presets: Preset[];
  failed: string[];
}

let idCounter = 0;

export function newPresetId(): string {
  idCounter += 1;
  return `user-${Date.now().toString(36)}-${idCounter}`;
}

export function presetFromStack(
  steps: readonly PipelineStep[],
  name: string,
  collections: readonly string[],
  exclude: (step: PipelineStep) => boolean,
  id = newPresetId(),
  tags: readonly string[] = [],
): Preset {
  const effects = steps
    .filter((s) => !exclude(s))
    .map((s) => ({
      effect: s.effectId,
      enabled: s.enabled,
      opacity: s.opacity,
      params: plainRecord(s.parameters),
    }));
  const preset: Preset = {
    schemaVersion: 1,
    id,
    name: name.trim() || "Untitled preset",
    description: "Saved preset",
    category: "Core",
    favorite: false,
    builtIn: false,
    collections: withMyPresets(collections),
  } as Preset;
  if (tags.length > 0) preset.tags = normalizeTags(tags);
  preset.effects = effects;
  return preset;
}

export function presetsFileText(presets: readonly Preset[]): string {
  return JSON.stringify({ format: "orvantis-presets", schemaVersion: 1, presets }, null, 2);
}

export async function loadUserPresets(): Promise<Preset[]> {
  let fileFailed = false;
  try {
    const text = await invoke<string | null>("user_presets_read");
    if (typeof text === "string") return readPresetText(text);
  } catch (error) {
    console.warn("[Lumaquill] could not read saved presets file", error);
    fileFailed = true;
  }
  try {
    const stored = readStored(USER_PRESETS_KEY);
    if (stored !== null) {
      const list = readPresetText(stored);
      if (!fileFailed && list.length > 0) {
        await invoke("user_presets_write", { text: stored }).catch((error: unknown) => {
          console.warn("[Lumaquill] could not move presets to a file", error);
        });
      }
      return list;
    }
  } catch {
    // an unreadable second copy counts as none
  }
  return [];
}

export async function saveUserPresets(presets: readonly Preset[]): Promise<void> {
  const text = presetsFileText(presets);
  writeStored(USER_PRESETS_KEY, text);
  try {
    await invoke("user_presets_write", { text });
  } catch (error) {
    throw new Error(messageOf(error));
  }
}

export async function exportPresets(presets: readonly Preset[]): Promise<boolean> {
  const text = presetsFileText(presets);
  const path = await saveDialog({
    defaultPath: EXPORT_FILE_NAME,
    filters: [{ name: "Presets", extensions: ["json"] }],
  });
  if (!path) return false;
  try {
    await invoke("write_text_file", { path, text });
  } catch (error) {
    throw new Error(messageOf(error));
  }
  return true;
}

export async function importPresets(): Promise<ImportResult> {
  const result: ImportResult = { presets: [], failed: [] };
  const picked = await openDialog({
    multiple: true,
    directory: false,
    filters: [{ name: "Presets, Lightroom presets and LUTs", extensions: [...PRESET_FILE_EXTENSIONS] }],
  });
  const paths = picked === null ? [] : Array.isArray(picked) ? picked : [picked];
  for (const path of paths) {
    const name = fileName(path);
    try {
      const text = await invoke<string>("read_text_file", { path });
      const presets = readPresetText(text, name);
      if (presets.length === 0) result.failed.push(`${name}: no presets`);
      else result.presets.push(...presets);
    } catch (error) {
      result.failed.push(`${name}: ${messageOf(error)}`);
    }
  }
  return result;
}

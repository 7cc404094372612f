// Texts and choices of the batch dialog that need no screen.
import type { StepDto } from "../bridge";
import { t } from "../i18n";
import { presetToSteps, type Preset } from "../presets";
import { folderOf } from "../render/apply";

export const CURRENT_LOOK = "__current__";
export const FAILURES_SHOWN = 6;

// "{n} sec" below a minute, else "{n} min", else "{h} h {m} min".
export function durationText(seconds: number): string {
  if (seconds < 60) return t("{n} sec", { n: Math.max(1, Math.round(seconds)) });
  const minutes = Math.round(seconds / 60);
  if (minutes < 60) return t("{n} min", { n: minutes });
  return t("{h} h {m} min", { h: Math.floor(minutes / 60), m: minutes % 60 });
}

export interface CurrentEdit {
  steps: StepDto[];
  name: string;
}

// The steps of a look: the current edit, a preset, or nothing for a look no longer offered.
export function lookSteps(look: string, current: CurrentEdit | null, presets: readonly Preset[]): StepDto[] {
  if (look === CURRENT_LOOK) return current ? current.steps : [];
  const preset = presets.find((p) => p.id === look);
  return preset ? presetToSteps(preset) : [];
}

// Paths added to the list, each once ignoring case, in order.
export function addPaths(list: readonly string[], added: readonly string[]): string[] {
  const seen = new Set(list.map((p) => p.toLowerCase()));
  const next = [...list];
  for (const path of added) {
    const key = path.toLowerCase();
    if (seen.has(key)) continue;
    seen.add(key);
    next.push(path);
  }
  return next;
}

// The folder of a photo followed by the separator and "Lumaquill".
export function defaultOutputFolder(photo: string): string {
  const separator = photo.includes("\\") ? "\\" : "/";
  return `${photo.slice(0, photo.lastIndexOf(separator) + 1)}Lumaquill`;
}

// The folder "Change…" starts in: the output folder, else the first photo's folder, else the open
// photo's folder; empty when there is none (the shell then starts in Pictures or home).
export function chooserStartFolder(
  folder: string,
  files: readonly string[],
  openPhoto: string | null,
): string {
  if (folder !== "") return folder;
  return photoFolder(files[0] ?? openPhoto);
}

// The folder "Choose photos…" and "Whole folder…" start in: where the last listed photo came from,
// else the open photo's folder, skipping the output folder itself (it holds the earlier outputs:
// one click on Open there would add them as photos; a folder below it holds none of them); empty
// when none is left (the shell then starts in Pictures or home).
export function sourceStartFolder(
  files: readonly string[],
  openPhoto: string | null,
  outputFolder: string,
): string {
  const candidates = [photoFolder(files[files.length - 1]), photoFolder(openPhoto)];
  return candidates.find((folder) => folder !== "" && !isOutputFolder(folder, outputFolder)) ?? "";
}

// Whether `folder` is the output folder, ignoring letter case and a trailing separator. An output
// folder not set yet (empty) is none.
function isOutputFolder(folder: string, output: string): boolean {
  const trimmed = (path: string) => path.replace(/[\\/]+$/, "").toLowerCase();
  return trimmed(output) !== "" && trimmed(folder) === trimmed(output);
}

function photoFolder(photo: string | null | undefined): string {
  return photo ? folderOf(photo).folder : "";
}

// The page's one way to the back end: a named function per command, the record of the open
// photo, and the window events that tell the rest of the page about it.
import { t } from "../i18n";
import { DOCUMENT_EVENT } from "./events";
import { sentSteps } from "./native";
import { openDialog } from "./dialogs";
import { DESKTOP_API_MISSING, getShell, invoke, shellOrNull } from "./shell";
import type { ApplyLabels, DocumentInfo, PipelineLike } from "./types";

export { decodeRawPixels } from "./pixels";
export { messageOf } from "./errors";
export {
  announceProgress,
  DOCUMENT_EVENT,
  PROGRESS_EVENT,
  RERENDER_EVENT,
  RETURNED_EVENT,
  START_PRESET_EVENT,
} from "./events";
export { isAllNative, loadNativeEffects, nativeEffectSet, sentSteps } from "./native";
export { DESKTOP_API_MISSING, getShell, invoke, shellOrNull } from "./shell";
export { openDialog, saveDialog, showMessage } from "./dialogs";
export type * from "./types";

export const PHOTO_EXTENSIONS = ["jpg", "jpeg", "png", "tif", "tiff"] as const;
export const JOB_EXTENSION = "lqjob";

let current: DocumentInfo | null = null;

export function currentDocument(): DocumentInfo | null {
  return current;
}

export function getActiveDocumentId(): number | null {
  return current ? current.id : null;
}

const nothing = () => undefined;

export const prepareAi = (options: { depth?: boolean | null; people?: boolean | null }) =>
  invoke<unknown>("ai_analyse", options);
export const openWebsite = (page: string) => invoke<null>("open_website", { page }).then(nothing);
export const aiRestoreStatus = (kind: string) => invoke<unknown>("ai_restore_status", { kind });
export const aiNoiseLevel = () => invoke<unknown>("ai_noise_level");
export const aiRestoreCancel = () => invoke<null>("ai_restore_cancel").then(nothing);
export const aiRestoreRemove = (kind: string) => invoke<unknown>("ai_restore_remove", { kind });
export const aiRestoreArea = (kind: string, area: Record<string, unknown> | null) =>
  invoke<unknown>("ai_restore_area", { kind, area });
export const autoBasic = () => invoke<unknown>("auto_basic");
export const findWaterline = () => invoke<[number, number] | null>("find_waterline");
export const findDust = () => invoke<number[]>("find_dust");
export const autoBeauty = (strength = 0.5) => invoke<unknown>("auto_beauty", { strength });
export const faceStatus = () => invoke<string>("face_status");
export const legsGuide = (pipeline: PipelineLike) =>
  invoke<unknown>("legs_guide", { steps: sentSteps(pipeline) });

interface AiProgress {
  done: number;
  total: number;
  slow?: unknown;
  cpu?: unknown;
}

export function aiRestore(
  kind: string,
  strength: number,
  sharpness: number | null | undefined,
  onPart: (done: number, total: number, slow: boolean, cpu: boolean) => void,
): Promise<unknown> {
  const shell = shellOrNull();
  if (!shell) return Promise.reject(DESKTOP_API_MISSING);
  const channel = new shell.Channel<AiProgress>();
  channel.onmessage = (m) => onPart(m.done, m.total, Boolean(m.slow), Boolean(m.cpu));
  return shell.invoke("ai_restore", { kind, strength, sharpness, onProgress: channel });
}

// The text after the last dot, lower-cased; a path without a dot is its own extension.
export function pathExtension(path: string): string {
  return path.slice(path.lastIndexOf(".") + 1).toLowerCase();
}

// The folder part of a path with its separator ("\\" when the path holds one, else "/").
export function folderOf(path: string): { folder: string; separator: string } {
  const separator = path.includes("\\") ? "\\" : "/";
  return { folder: path.slice(0, Math.max(0, path.lastIndexOf(separator))), separator };
}

// Opens a photo (asking for one when no path is given). False when the dialog was cancelled.
export async function openImage(path?: string | null, fromCommandLine = false): Promise<boolean> {
  let chosen = path ?? null;
  if (!chosen) {
    // The dialog starts where the last photo came from (without one, the shell picks Pictures).
    const last = current ? folderOf(current.path).folder : "";
    const picked = await openDialog({
      multiple: false,
      directory: false,
      filters: [{ name: t("Photos"), extensions: [...PHOTO_EXTENSIONS] }],
      ...(last ? { defaultPath: last } : {}),
    });
    if (picked === null || (Array.isArray(picked) && picked.length === 0)) return false;
    chosen = Array.isArray(picked) ? picked[0] : picked;
  }
  const ext = pathExtension(chosen);
  if (!(PHOTO_EXTENSIONS as readonly string[]).includes(ext) && ext !== JOB_EXTENSION)
    throw t("Cannot open “.{ext}” files yet — use JPEG, TIFF or PNG.", { ext });
  const doc = await invoke<DocumentInfo>("open_image", { path: chosen, fromCommandLine });
  current = doc;
  try {
    await getShell().window.getCurrent().setTitle(`${doc.name} — Lumaquill`);
  } catch {
    // the title is cosmetic
  }
  window.dispatchEvent(new Event(DOCUMENT_EVENT));
  return true;
}

export function getApplyLabels(): ApplyLabels | null {
  if (current?.returnTo === "photoshop" && current.filter === true)
    return {
      apply: "Apply to layer",
      applying: "Applying…",
      title:
        "Filter ▸ Lumaquill changes the layer itself, like every Photoshop filter (Ctrl+Z undoes it). For a new layer, duplicate it first (Ctrl+J); on a Smart Object the edit can be changed later.",
    };
  if (current?.returnTo === "photoshop")
    return {
      apply: "Apply & Return",
      applying: "Returning…",
      title: "Send the result back to Photoshop as a new layer",
    };
  if (current?.returnTo === "lightroom")
    return {
      apply: "Apply & Return",
      applying: "Returning…",
      title: "Save over the Lightroom edit copy — Lightroom picks it up by itself",
    };
  return null;
}

export function watchPhotoshop(listener: { onDocumentChange(id: number | null): void }): () => void {
  const handler = () => listener.onDocumentChange(getActiveDocumentId());
  window.addEventListener(DOCUMENT_EVENT, handler);
  return () => window.removeEventListener(DOCUMENT_EVENT, handler);
}

export function getScreenWorkingSize(): { width: number; height: number } {
  return { width: window.innerWidth, height: window.innerHeight };
}

// Tells the host that the edit was cancelled; only for a photo that came from a host.
export async function cancelReturn(): Promise<void> {
  if (!current?.returnTo) return;
  try {
    await invoke<null>("cancel_return");
  } catch {
    // the window closes either way
  }
}

// Test hook: back to the state of a fresh page.
export function resetDocumentForTests(): void {
  current = null;
}

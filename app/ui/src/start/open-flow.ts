// What happens around opening a photo: the edit that came with it, the notes for a filter job
// and for the colour profile, and the error reporter that every failure of the page start uses.
import {
  currentDocument,
  messageOf,
  openImage,
  shellOrNull,
  showMessage,
  START_PRESET_EVENT,
} from "../bridge";
import type { DocumentInfo } from "../bridge";
import { t } from "../i18n";
import { readStored, writeStored } from "./storage";

export const FILTER_NOTE_KEY = "lumaquill.filterNote.hidden";
export const FILTER_NOTE =
  "Filter ▸ Lumaquill changes the selected layer itself, like every Photoshop filter (Ctrl+Z undoes it).\n\n" +
  "For a new layer, use Edit Photo in the Lumaquill panel, or press Ctrl+J in Photoshop first. To change the edit " +
  "later, first choose Filter ▸ Convert for Smart Filters.";
export const AI_TOOLS_NOTE =
  "This edit was made with {tools}. AI tools run once on the photo and are not kept in the filter: run them again " +
  "before Apply to layer.";

const AI_TOOL_NAMES: Record<string, string> = {
  denoise: "AI Denoise",
  sharpen: "AI Sharpen",
  detail: "AI Detail",
};

// The AI tools of a recorded edit by name, joined by ", "; other entries are left out.
export function aiToolNames(list: unknown): string {
  if (!Array.isArray(list)) return "";
  return list
    .filter(
      (x): x is string => typeof x === "string" && Object.prototype.hasOwnProperty.call(AI_TOOL_NAMES, x),
    )
    .map((x) => AI_TOOL_NAMES[x])
    .join(", ");
}

// Console, then the shell's error dialog (whose failure is ignored). The dialog shows the text as
// plain text, in the page's language when the table knows it.
export async function reportError(error: unknown): Promise<void> {
  const message = messageOf(error);
  console.error("[Lumaquill]", message);
  const shell = shellOrNull();
  if (!shell) return;
  try {
    await showMessage(shell, t(message), { title: "Lumaquill", kind: "error" });
  } catch {
    // the console has it
  }
}

async function showFilterNote(): Promise<void> {
  if (readStored(FILTER_NOTE_KEY) === "1") return;
  const shell = shellOrNull();
  if (!shell) return;
  try {
    const keepShowing = await shell.dialog.ask(t(FILTER_NOTE), {
      title: "Lumaquill",
      kind: "info",
      okLabel: t("OK"),
      cancelLabel: t("Don't show again"),
    });
    if (keepShowing === false) writeStored(FILTER_NOTE_KEY, "1");
  } catch {
    // the note is a courtesy
  }
}

async function showOrWarn(text: string, title: string, kind: "info" | "warning"): Promise<void> {
  const shell = shellOrNull();
  if (!shell) return;
  try {
    await showMessage(shell, text, { title, kind });
  } catch {
    console.warn(text);
  }
}

async function afterOpen(doc: DocumentInfo): Promise<void> {
  if (doc.startPreset) window.dispatchEvent(new CustomEvent(START_PRESET_EVENT, { detail: doc.startPreset }));
  if (doc.filter === true) await showFilterNote();
  if (doc.filter === true && doc.startPreset) {
    const tools = aiToolNames(doc.startPreset.aiTools);
    if (tools) await showOrWarn(t(AI_TOOLS_NOTE, { tools }), "Lumaquill", "info");
  }
  if (doc.colorNote) await showOrWarn(t(doc.colorNote), t("Colour profile"), "warning");
}

// Opens a photo (asking for one without a path) and shows what comes with it; failures go to
// the error reporter.
export async function openFlow(path: string | null = null, fromCommandLine = false): Promise<void> {
  try {
    const opened = await openImage(path, fromCommandLine);
    if (!opened) return;
    const doc = currentDocument();
    if (doc) await afterOpen(doc);
  } catch (error) {
    await reportError(error);
  }
}

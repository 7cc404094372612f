// The texts and numbers of the AI tool panel: each tool's labels, the time left of a run, the
// noise-level word, and the panel's shared "running" state.
export type RestoreKind = "denoise" | "detail" | "sharpen";

export interface RestoreTexts {
  title: string;
  label: string;
  tail: string;
  description: string;
  run: string;
  undo: string;
  undoTip: string;
  undone: string;
  strength: number;
  icon: string;
}

export const RESTORE_TEXTS: Record<RestoreKind, RestoreTexts> = {
  denoise: {
    title: "AI Denoise",
    label: "Denoise",
    tail: "clean noise at full resolution, before the other filters",
    description:
      "Removes noise with AI at full resolution, once, then AI brings back fine detail (Enhance Sharpness). The filters start from the clean photo. Fastest on a graphics card.",
    run: "Run AI Denoise",
    undo: "Undo denoise",
    undoTip: "Go back to the photo without AI Denoise",
    undone: "AI Denoise undone — back to the original photo",
    strength: 60,
    icon: "ai-denoise",
  },
  detail: {
    title: "AI Detail",
    label: "Detail",
    tail: "bring out fine texture — rock, leaves, fabric — at full resolution",
    description:
      "Brings out fine detail and texture with AI at full resolution, once. Works on the denoised photo when AI Denoise is on. Best on clean photos; for noisy ones use AI Denoise first. Fastest on a graphics card.",
    run: "Run AI Detail",
    undo: "Undo detail",
    undoTip: "Go back to the photo without AI Detail",
    undone: "AI Detail undone",
    strength: 50,
    icon: "ai-detail",
  },
  sharpen: {
    title: "AI Sharpen",
    label: "Sharpen",
    tail: "fix blur from camera shake or movement, at full resolution",
    description:
      "Removes blur from camera shake or movement with AI at full resolution, once. Works on the denoised photo when AI Denoise is on. Fastest on a graphics card.",
    run: "Run AI Sharpen",
    undo: "Undo sharpen",
    undoTip: "Go back to the photo without AI Sharpen",
    undone: "AI Sharpen undone",
    strength: 70,
    icon: "ai-sharpen",
  },
};

export function restoreKind(kind: string): RestoreKind {
  return kind === "denoise" || kind === "detail" ? kind : "sharpen";
}

// Seconds left of a run, or null while it is not known.
export function secondsLeft(done: number, total: number, started: number, now: number): number | null {
  if (!(done > 0 && total > 0)) return null;
  return Math.max(0, Math.round(((now - started) / 1000 / done) * (total - done)));
}

export function noiseWord(sigma: number): string {
  return sigma < 1.5 ? "low" : sigma < 5 ? "medium" : "high";
}

export const RESTORE_BUSY_EVENT = "orvantis:restore-busy";
export const AREA_EVENT = "orvantis:ai-area";
export const AREA_SET_EVENT = "orvantis:ai-area-set";
export const RESTORE_EVENT = "orvantis:restore";
export const RUN_SHARPEN_EVENT = "orvantis:run-sharpen";

let running: RestoreKind | null = null;

export function runningKind(): RestoreKind | null {
  return running;
}

export function setRunning(kind: RestoreKind | null): void {
  running = kind;
  window.dispatchEvent(new Event(RESTORE_BUSY_EVENT));
}

export function isRestoreRunning(): boolean {
  return running !== null;
}

// Window events through which the page's modules hear about documents, progress and send-backs.
export const DOCUMENT_EVENT = "orvantis:document";
export const RETURNED_EVENT = "orvantis:returned";
export const PROGRESS_EVENT = "orvantis:progress";
// The photo's pixels changed behind the page (an AI tool ran, its area or the engine changed):
// the preview renders afresh.
export const RERENDER_EVENT = "orvantis:rerender";

// Puts one text on the status line, then gives the page 30 ms to show it.
export async function announceProgress(text: string): Promise<void> {
  window.dispatchEvent(new CustomEvent(PROGRESS_EVENT, { detail: text }));
  await new Promise((resolve) => setTimeout(resolve, 30));
}

// The edit that came with a newly opened photo (detail: the preset); the editing screen applies it.
export const START_PRESET_EVENT = "orvantis:start-preset";

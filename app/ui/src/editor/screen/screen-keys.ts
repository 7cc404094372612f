// The editing screen's keys: each runs the action of the screen's table that names it (focus mode,
// Escape, bypass, guides, compare, zoom, undo and redo); the keys themselves are written in that
// table, one action to a key. Text fields keep their keys. Ctrl+O is not among them: it belongs to
// the page's start (start/entry.tsx), so that it still opens a photo when the screen has failed.
import { useEffect } from "react";
import type { ScreenActions } from "./screen-actions";

// Text fields keep their keys; sliders, check boxes, buttons and colour inputs do not.
export function typingTarget(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || !el.tagName) return false;
  if (el.isContentEditable) return true;
  const tag = el.tagName.toLowerCase();
  if (tag === "textarea" || tag === "select") return true;
  if (tag !== "input") return false;
  const type = ((el as HTMLInputElement).type || "text").toLowerCase();
  return !["range", "checkbox", "radio", "button", "submit", "reset", "color"].includes(type);
}

// A key that runs an action is taken from the browser.
export function useScreenKeys(actions: ScreenActions): void {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (typingTarget(e.target) || !actions.key(e)) return;
      e.preventDefault();
      e.stopPropagation();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [actions]);
}

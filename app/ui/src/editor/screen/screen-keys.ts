// The editing screen's keys: the view keys (focus mode, bypass, guides, compare, zoom) and the
// history keys (Ctrl/Cmd+Z undoes, with Shift or Y redoes). Text fields keep their keys.
import { useEffect, useRef } from "react";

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

// What the keys do; read when a key arrives, so the latest screen state applies.
export interface ScreenKeyActions {
  toggleFocus: () => void;
  escape: () => void;
  toggleBypass: () => void;
  toggleGuides: () => void;
  nextCompare: () => void;
  fit: () => void;
  zoomTo: (percent: number) => void;
  zoomStep: (direction: 1 | -1) => void;
  // Side by side: the zoom keys do nothing.
  sideBySide: boolean;
  undo: () => void;
  redo: () => void;
}

export function useScreenKeys(actions: ScreenKeyActions): void {
  const current = useRef(actions);
  current.current = actions;
  // Keys of the view; text fields and modified keys are left alone.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.ctrlKey || e.metaKey || e.altKey || typingTarget(e.target)) return;
      const a = current.current;
      const k = e.key;
      let handled = true;
      if (k === "f" || k === "F") a.toggleFocus();
      else if (k === "Escape") a.escape();
      else if (k === "b" || k === "B") a.toggleBypass();
      else if (k === "h" || k === "H") a.toggleGuides();
      else if (k === "c" || k === "C") a.nextCompare();
      else if (k === "0") a.fit();
      else if (k === "1" && !a.sideBySide) a.zoomTo(100);
      else if (k === "2" && !a.sideBySide) a.zoomTo(200);
      else if ((k === "+" || k === "=") && !a.sideBySide) a.zoomStep(1);
      else if ((k === "-" || k === "_") && !a.sideBySide) a.zoomStep(-1);
      else handled = false;
      if (handled) {
        e.preventDefault();
        e.stopPropagation();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
  // Ctrl/Cmd+Z undoes, with Shift (or Y) redoes.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!(e.ctrlKey || e.metaKey) || e.altKey || typingTarget(e.target)) return;
      const k = e.key.toLowerCase();
      if (k === "z" && !e.shiftKey) current.current.undo();
      else if (k === "y" || (k === "z" && e.shiftKey)) current.current.redo();
      else return;
      e.preventDefault();
      e.stopPropagation();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
}

// The page's start in the desktop window: style sheets, the open shortcut, drag and drop, the
// close guard, the close after a send-back, the photo named on the command line, and the first
// render of the editing screen.
import React from "react";
import ReactDOM from "react-dom";
import { cancelReturn, invoke, RETURNED_EVENT, shellOrNull } from "../bridge";
import { openFlow } from "./open-flow";
import { ScreenGuard } from "./ScreenGuard";

export const STYLE_SHEETS = ["styles/main.css", "styles/desktop.css"] as const;
export const RETURN_CLOSE_DELAY_MS = 600;

// The editing screen sets `request` to start its own dialog about unsaved changes.
export interface CloseGuard {
  request?: () => void;
}

export interface ScreenProps {
  mode: "desktop";
  onOpen: () => void;
  onClose: () => void;
  closeGuard: CloseGuard;
  statusExtras: React.ReactNode[];
}

export function loadStyleSheets(doc: Document = document): void {
  for (const href of STYLE_SHEETS) {
    if (doc.head.querySelector(`link[rel="stylesheet"][href="${href}"]`)) continue;
    const link = doc.createElement("link");
    link.rel = "stylesheet";
    link.href = href;
    doc.head.appendChild(link);
  }
}

// Ctrl+O (or Command+O), either case: the open dialog.
export function isOpenShortcut(e: { key: string; ctrlKey: boolean; metaKey: boolean }): boolean {
  return (e.key === "o" || e.key === "O") && (e.ctrlKey || e.metaKey);
}

export interface PageStart {
  closeGuard: CloseGuard;
  closeAction: () => Promise<void>;
  isClosing: () => boolean;
}

export function startPage(
  Screen: React.ComponentType<ScreenProps>,
  statusExtras: React.ReactNode[] = [],
): PageStart {
  loadStyleSheets();
  const shell = shellOrNull();
  const closeGuard: CloseGuard = {};
  let closing = false;

  const closeAction = async () => {
    closing = true;
    await cancelReturn().catch(() => undefined);
    try {
      await shellOrNull()?.window.getCurrent().destroy();
    } catch {
      // the window is going away either way
    }
  };

  document.addEventListener("contextmenu", (e) => e.preventDefault());
  document.addEventListener("keydown", (e) => {
    if (!isOpenShortcut(e)) return;
    e.preventDefault();
    void openFlow();
  });

  if (shell) {
    shell.webview
      .onDragDropEvent((event) => {
        if (event.type === "drop" && event.paths.length > 0) void openFlow(event.paths[0]);
      })
      .catch((error) => console.warn("[Lumaquill] drag and drop unavailable", error));
    shell.window
      .getCurrent()
      .onCloseRequested((event) => {
        if (!closing && closeGuard.request) {
          event.preventDefault();
          closeGuard.request();
        }
      })
      .catch((error) => console.warn("[Lumaquill] close request unavailable", error));
  }

  window.addEventListener(RETURNED_EVENT, () => {
    setTimeout(() => void closeAction(), RETURN_CLOSE_DELAY_MS);
  });

  if (shell) {
    invoke<string | null>("startup_path").then(
      (path) => {
        if (path) void openFlow(path, true);
      },
      () => undefined,
    );
  }

  const root = document.getElementById("root");
  if (!root) throw new Error("Lumaquill root element was not found.");
  ReactDOM.render(
    <ScreenGuard>
      <Screen
        mode="desktop"
        onOpen={() => void openFlow()}
        onClose={() => void closeAction()}
        closeGuard={closeGuard}
        statusExtras={statusExtras}
      />
    </ScreenGuard>,
    root,
  );
  console.info("[Lumaquill] desktop app started");
  return { closeGuard, closeAction, isClosing: () => closing };
}

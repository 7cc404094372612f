// The page's start in the desktop window: style sheets, the open shortcut, drag and drop, the
// window guard, the close after a send-back, the photo named on the command line, and the first
// render of the editing screen once the style sheets have loaded.
import React from "react";
import ReactDOM from "react-dom";
import { cancelReturn, currentDocument, invoke, RETURNED_EVENT, shellOrNull } from "../bridge";
import { hostName } from "../render";
import type { HostName } from "../render";
import { openFlow } from "./open-flow";
import { ScreenGuard } from "./ScreenGuard";

export const STYLE_SHEETS = ["styles/main.css", "styles/desktop.css"] as const;
export const RETURN_CLOSE_DELAY_MS = 600;
// How long the close's answer to the host may take before the close says that it waits for it.
export const CLOSE_ANSWER_NOTE_MS = 200;
// The page's address when the window was started on a photo ("?start=photo"): the window tells
// the page without looking at the photo itself, which may lie on a share that takes long.
export const START_PARAM = "start";
export const START_ON_PHOTO = "photo";

// Whether the window was started on a photo, from the page's address.
export function startsOnPhoto(search: string = window.location.search): boolean {
  return new URLSearchParams(search).get(START_PARAM) === START_ON_PHOTO;
}

// The window's requests that the editing screen takes over while it is there: a close request (it
// asks about unsaved changes, or waits for a running save or batch run) and a file dropped on the
// window (it opens nothing while a save runs). Without a screen the window closes, and a dropped
// file opens.
export interface WindowGuard {
  close?: () => void;
  drop?: (path: string) => void;
}

export interface ScreenProps {
  mode: "desktop";
  // Opens a photo: the one at `path`, else the one the open dialog picks.
  onOpen: (path?: string) => void;
  // Closes the window; a host's photo first tells the host that the edit was cancelled, and when
  // that answer is slow to be written (a share that holds it), `waits` hears the host's name.
  onClose: (waits?: (host: HostName) => void) => void;
  // Closes without waiting for the write under way, which withdraws what it made.
  onCloseAtOnce: () => void;
  windowGuard: WindowGuard;
  statusExtras: React.ReactNode[];
  // When the window was started on a photo: its open, which answers whether a photo opened. The
  // screen shows the photo being read from its first paint.
  startPhoto?: Promise<boolean>;
}

// Adds the style sheets to the page's head (a sheet already there is kept as it is); answers once
// each added sheet has loaded or failed, so that the screen is first laid out with its styles.
export function loadStyleSheets(doc: Document = document): Promise<void> {
  const loads = STYLE_SHEETS.map((href) => {
    if (doc.head.querySelector(`link[rel="stylesheet"][href="${href}"]`)) return Promise.resolve();
    const link = doc.createElement("link");
    link.rel = "stylesheet";
    link.href = href;
    const settled = new Promise<void>((done) => {
      link.addEventListener("load", () => done(), { once: true });
      link.addEventListener("error", () => done(), { once: true });
    });
    doc.head.appendChild(link);
    return settled;
  });
  return Promise.all(loads).then(() => undefined);
}

// Ctrl+O (or Command+O), either case: the open dialog.
export function isOpenShortcut(e: { key: string; ctrlKey: boolean; metaKey: boolean }): boolean {
  return (e.key === "o" || e.key === "O") && (e.ctrlKey || e.metaKey);
}

export interface PageStart {
  windowGuard: WindowGuard;
  closeAction: (waits?: (host: HostName) => void) => Promise<void>;
  isClosing: () => boolean;
}

export function startPage(
  Screen: React.ComponentType<ScreenProps>,
  statusExtras: React.ReactNode[] = [],
): PageStart {
  const styled = loadStyleSheets();
  const shell = shellOrNull();
  const windowGuard: WindowGuard = {};
  let closing = false;

  // The close waits for its slow answer to the host (the screen says so); it has gone at once.
  let answerSlow = false;
  let closedAtOnce = false;

  const closeAction = async (waits?: (host: HostName) => void) => {
    closing = true;
    const returnTo = currentDocument()?.returnTo;
    const tell = () => {
      answerSlow = true;
      waits?.(hostName(returnTo ?? null));
    };
    const slow = returnTo && waits ? setTimeout(tell, CLOSE_ANSWER_NOTE_MS) : undefined;
    await cancelReturn().catch(() => undefined);
    clearTimeout(slow);
    // Closed at once meanwhile: the program's end answers the host.
    if (closedAtOnce) return;
    try {
      await shellOrNull()?.window.getCurrent().destroy();
    } catch {
      // the window is going away either way
    }
  };

  // The window goes as after a stop signal: the program's end answers a host's open job itself,
  // without waiting for the send-back (or the close's own answer) under way. A shell that cannot
  // closes the window as usual.
  const closeAtOnceAction = async () => {
    closing = true;
    closedAtOnce = true;
    const shellWindow = shellOrNull()?.window.getCurrent();
    try {
      await shellWindow?.closeAtOnce();
    } catch (error) {
      console.warn("[Lumaquill] closing at once failed; the window closes once the write ends", error);
      await shellWindow?.destroy().catch(() => undefined);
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
        if (event.type !== "drop" || event.paths.length === 0) return;
        if (windowGuard.drop) windowGuard.drop(event.paths[0]);
        else void openFlow(event.paths[0]);
      })
      .catch((error) => console.warn("[Lumaquill] drag and drop unavailable", error));
    shell.window
      .getCurrent()
      .onCloseRequested((event) => {
        // While the close waits for its answer to the host, a second request is the screen's: it
        // closes at once.
        if (windowGuard.close && (!closing || (answerSlow && !closedAtOnce))) {
          event.preventDefault();
          windowGuard.close();
        }
      })
      .catch((error) => console.warn("[Lumaquill] close request unavailable", error));
  }

  window.addEventListener(RETURNED_EVENT, () => {
    setTimeout(() => void closeAction(), RETURN_CLOSE_DELAY_MS);
  });

  const root = document.getElementById("root");
  if (!root) throw new Error("Lumaquill root element was not found.");
  // Rendered once the style sheets are there: the screen's first layout (the toolbar fits itself
  // to it) is the styled one. The photo named on the command line is asked for just before, so
  // that the screen is there to hear of it.
  void styled.then(() => {
    const started = shell
      ? invoke<string | null>("startup_path").then(
          async (path) => {
            if (!path) return false;
            await openFlow(path, true);
            return currentDocument() !== null;
          },
          () => false,
        )
      : undefined;
    ReactDOM.render(
      <ScreenGuard>
        <Screen
          mode="desktop"
          onOpen={(path) => void openFlow(path ?? null)}
          onClose={(waits) => void closeAction(waits)}
          onCloseAtOnce={() => void closeAtOnceAction()}
          windowGuard={windowGuard}
          statusExtras={statusExtras}
          startPhoto={startsOnPhoto() ? started : undefined}
        />
      </ScreenGuard>,
      root,
    );
    console.info("[Lumaquill] desktop app started");
  });
  return { windowGuard, closeAction, isClosing: () => closing };
}

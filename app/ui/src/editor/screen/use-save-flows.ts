// The save flows of the editing screen: Save As (or the host's Apply) renders the edit at full
// resolution with its progress, and the saved edit becomes the baseline that the closing question
// compares with; closing with unsaved changes asks first, and Save & Close closes once saved.
// The saved edit is the stack's own pipeline as the save began (never the preview's, which may
// show a mask): a change that comes while the save runs (an answer that arrives late) is not in
// the file, and stays unsaved. The save's state and the close request's are the screen store's
// (`SaveState`, `CloseState`), changed by its events.
import { useEffect, useRef } from "react";
import { getApplyLabels, messageOf } from "../../bridge";
import { t } from "../../i18n";
import { applyPipelineAsNewLayer } from "../../render";
import type { HostName } from "../../render";
import { isRestoreRunning } from "../../tools/RestoreButton";
import type { MainButton } from "../AdjustPanel";
import { STUDIO_TITLES } from "../preset-flows";
import type { EditorPreset, Studio } from "../preset-flows";
import { catalogName, makePipeline, stackSignature } from "../stack";
import type { Step } from "../stack";
import type { Status } from "../StatusBar";
import type { ScreenActions } from "./screen-actions";
import { closeWaitsFor, screenCovered } from "./screen-store";
import { useSaveProgress } from "./use-save-progress";

// The edit's name for the saved file's label: the presets it came from, else its effects.
export function editTitle(presetNames: string[], changed: boolean, steps: readonly Step[]): string {
  if (presetNames.length > 0) return presetNames.join(" + ") + (changed ? " (edited)" : "");
  const names = steps.filter((s) => s.enabled).map((s) => catalogName(s.effectId) ?? s.effectId);
  if (names.length === 0) return "Custom";
  return names.slice(0, 3).join(" + ") + (names.length > 3 ? " +" + (names.length - 3) : "");
}

export interface SaveFlowInput {
  // The screen: its store holds the stack and the save's state.
  screen: ScreenActions;
  // The stack's own pipeline, which the file gets, and the render loop that waits while a save runs.
  savedPipeline: () => ReturnType<typeof makePipeline>;
  loop: { setBlocked: (blocked: boolean) => void };
  studio: Studio;
  activePreset: EditorPreset | null;
  stackedNames: string[];
  changed: boolean;
  // Whatever else keeps the main button off: a render, an AI tool or AI area at work, no step on.
  blocked: boolean;
  setStatus: (status: Status) => void;
}

export function useSaveFlow(input: SaveFlowInput) {
  const { screen, savedPipeline, loop, studio, activePreset, stackedNames, changed, blocked, setStatus } =
    input;
  // Read as the screen draws: it draws again on every change of its store.
  const state = screen.store.get();
  const { running, progressText } = state.save;
  const seconds = useSaveProgress(screen, running);

  const labels = getApplyLabels() ?? {
    apply: "Save As…",
    applying: "Saving…",
    title: "Save the result as a new file — the original photo is untouched",
  };

  const save = async (): Promise<boolean> => {
    if (screenCovered(screen.store.get())) return false;
    if (isRestoreRunning()) {
      setStatus({ text: "Wait until the AI tool finishes", tone: "error" });
      return false;
    }
    // The edit that is saved: the stack and its own pipeline as the save begins.
    const steps = screen.store.get().steps;
    const saved = savedPipeline();
    screen.event("saveBegan");
    loop.setBlocked(true);
    setStatus({ text: "Saving at full resolution…", tone: "busy" });
    const names = [...(activePreset ? [activePreset.name] : []), ...stackedNames];
    const label = STUDIO_TITLES[studio] + " · " + editTitle(names, changed, steps);
    let written: string | null = null;
    try {
      const message = await applyPipelineAsNewLayer(saved, label, (target) =>
        screen.event("saveTarget", target),
      );
      setStatus({ text: message, tone: "ok" });
      written = stackSignature(steps);
    } catch (error) {
      const text = messageOf(error);
      setStatus({ text, tone: text === t("Save cancelled") ? "ok" : "error" });
    } finally {
      screen.event("saveEnded", written);
      loop.setBlocked(false);
    }
    return written !== null;
  };

  const mainButton: MainButton = {
    disabled: running || blocked,
    title: t(labels.title),
    text: running ? t(labels.applying) : t(labels.apply),
    onClick: () => void save(),
  };
  return { running, labels, save, mainButton, progressText, seconds };
}

// The closing question: a close request (heard through the screen's cover, screen-cover.ts) with
// unsaved changes asks to keep editing, close without saving or save and close; without them the
// screen closes at once; during a save or a batch run it waits for it to end, and says what it
// waits for (`waitsFor`) beside "Close now". The window closes once the request stands at
// "closing" (and says so when its answer to the host is slow, "answering"), and closes at once,
// without waiting for the write under way, at "atOnce".
export function useCloseQuestion(input: {
  screen: ScreenActions;
  onClose: (waits: (host: HostName) => void) => void;
  onCloseAtOnce: () => void;
  save: () => Promise<boolean>;
}) {
  const { screen, onClose, onCloseAtOnce, save } = input;
  const state = screen.store.get();
  const close = state.close;
  const closeWindow = useRef({ onClose, onCloseAtOnce, screen });
  closeWindow.current = { onClose, onCloseAtOnce, screen };
  useEffect(() => {
    const now = closeWindow.current;
    if (close === "closing") now.onClose((host) => now.screen.event("closeAnswering", host));
    else if (close === "atOnce") now.onCloseAtOnce();
  }, [close]);
  return {
    asking: close === "asking",
    waitsFor: closeWaitsFor(state),
    onKeepEditing: () => screen.event("keepEditing"),
    onCloseWithoutSaving: () => screen.event("closeNow"),
    onSaveAndClose: () => {
      void save().then((ok) => {
        if (ok) screen.event("closeNow");
      });
    },
  };
}

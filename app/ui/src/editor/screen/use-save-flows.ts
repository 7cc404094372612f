// The save flows of the editing screen: Save As (or the host's Apply) renders the edit at full
// resolution with its progress, and the saved edit becomes the baseline that the closing question
// compares with; closing with unsaved changes asks first, and Save & Close closes once saved.
// The saved edit is the stack as the save began: a change that comes while the save runs (an
// answer that arrives late) is not in the file, and stays unsaved.
import { useEffect, useRef, useState } from "react";
import { getApplyLabels, messageOf } from "../../bridge";
import { t } from "../../i18n";
import { applyPipelineAsNewLayer } from "../../render";
import type { CloseGuard } from "../../start/entry";
import { isRestoreRunning } from "../../tools/RestoreButton";
import type { MainButton } from "../AdjustPanel";
import { STUDIO_TITLES } from "../preset-flows";
import type { EditorPreset, Studio } from "../preset-flows";
import { catalogName, makePipeline, stackSignature } from "../stack";
import type { Step } from "../stack";
import type { Status } from "../StatusBar";
import type { ScreenActions } from "./screen-actions";
import { useSaveProgress } from "./use-save-progress";

// The edit's name for the saved file's label: the presets it came from, else its effects.
export function editTitle(presetNames: string[], changed: boolean, steps: readonly Step[]): string {
  if (presetNames.length > 0) return presetNames.join(" + ") + (changed ? " (edited)" : "");
  const names = steps.filter((s) => s.enabled).map((s) => catalogName(s.effectId) ?? s.effectId);
  if (names.length === 0) return "Custom";
  return names.slice(0, 3).join(" + ") + (names.length > 3 ? " +" + (names.length - 3) : "");
}

export interface SaveFlowInput {
  // The screen: its store holds the stack and whether a save runs.
  screen: ScreenActions;
  // The stack's signature now; the first one is the baseline until a save.
  signature: string;
  // The edit as it renders, and the render loop that waits while a save runs.
  pipeline: () => ReturnType<typeof makePipeline>;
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
  const {
    screen,
    signature,
    pipeline,
    loop,
    studio,
    activePreset,
    stackedNames,
    changed,
    blocked,
    setStatus,
  } = input;
  // Read as the screen draws: it draws again on every change of its store.
  const applying = screen.store.get().applying;
  const [baseline, setBaseline] = useState(signature);
  const { progressText, seconds, clearProgress } = useSaveProgress(applying);

  const labels = getApplyLabels() ?? {
    apply: "Save As…",
    applying: "Saving…",
    title: "Save the result as a new file — the original photo is untouched",
  };

  const save = async (): Promise<boolean> => {
    if (screen.store.get().applying) return false;
    if (isRestoreRunning()) {
      setStatus({ text: "Wait until the AI tool finishes", tone: "error" });
      return false;
    }
    // The edit that is saved: the stack and its pipeline as the save begins.
    const steps = screen.store.get().steps;
    const saved = pipeline();
    screen.dispatch("applying", true);
    loop.setBlocked(true);
    setStatus({ text: "Saving at full resolution…", tone: "busy" });
    const names = [...(activePreset ? [activePreset.name] : []), ...stackedNames];
    const label = STUDIO_TITLES[studio] + " · " + editTitle(names, changed, steps);
    let ok = false;
    try {
      const message = await applyPipelineAsNewLayer(saved, label);
      setStatus({ text: message, tone: "ok" });
      setBaseline(stackSignature(steps));
      ok = true;
    } catch (error) {
      const text = messageOf(error);
      setStatus({ text, tone: text === t("Save cancelled") ? "ok" : "error" });
    } finally {
      screen.dispatch("applying", false);
      clearProgress();
      loop.setBlocked(false);
    }
    return ok;
  };

  const mainButton: MainButton = {
    disabled: applying || blocked,
    title: t(labels.title),
    text: applying ? t(labels.applying) : t(labels.apply),
    onClick: () => void save(),
  };
  return { applying, labels, save, mainButton, unsaved: signature !== baseline, progressText, seconds };
}

// The closing question: a close request with unsaved changes asks to keep editing, close without
// saving or save and close; without them the screen closes at once.
export function useCloseGuard(input: {
  unsaved: boolean;
  closeGuard: CloseGuard;
  onClose: () => void;
  save: () => Promise<boolean>;
}) {
  const { unsaved, closeGuard, onClose, save } = input;
  const [asking, setAsking] = useState(false);
  const closeRequest = useRef<() => void>(() => undefined);
  closeRequest.current = () => {
    if (unsaved) setAsking(true);
    else onClose();
  };
  useEffect(() => {
    closeGuard.request = () => closeRequest.current();
    return () => {
      delete closeGuard.request;
    };
  }, [closeGuard]);
  return {
    asking,
    onKeepEditing: () => setAsking(false),
    onCloseWithoutSaving: () => {
      setAsking(false);
      onClose();
    },
    onSaveAndClose: () => {
      void save().then((ok) => {
        if (ok) onClose();
      });
    },
  };
}

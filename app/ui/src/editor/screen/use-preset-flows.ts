// The preset flows of the editing screen: the edit that arrives with a photo, choosing a preset
// (at once, or after the replace-or-add question), stacking one on top, and the automatic beauty
// that remakes the portrait preset for the face in the photo.
import { useEffect, useRef } from "react";
import type React from "react";
import { unstable_batchedUpdates as batched } from "react-dom";
import { autoBeauty, messageOf, START_PRESET_EVENT } from "../../bridge";
import { t } from "../../i18n";
import { parsePreset, withRecent } from "../../presets";
import type { Preset } from "../../presets";
import { AUTO_BEAUTY_ID, choiceAsks, presetWithPlan, readBeautyPlan, toEditorPreset } from "../preset-flows";
import type { ChoiceState, EditorPreset } from "../preset-flows";
import { stackForPreset, stackSignature } from "../stack";
import type { Step } from "../stack";
import { composedStatus } from "../StatusBar";
import type { Status } from "../StatusBar";

type Setter<T> = React.Dispatch<React.SetStateAction<T>>;

export interface PresetFlowScreen {
  presetsById: (id: string | null) => EditorPreset | null;
  stepsRef: React.MutableRefObject<Step[]>;
  changeSteps: (change: (s: Step[]) => Step[]) => void;
  // Whether the edit is previewed live (a change then renders by itself).
  live: boolean;
  isLive: () => boolean;
  changed: boolean;
  choice: ChoiceState;
  requestPreview: (fresh?: boolean) => void;
  requestIfOpen: () => void;
  setStatus: (status: Status) => void;
  setPendingPreset: Setter<EditorPreset | null>;
  setStackedNames: Setter<string[]>;
  setDirty: Setter<boolean>;
  setSavedSignature: Setter<string>;
  setActivePresetId: Setter<string | null>;
  setForeignPreset: Setter<EditorPreset | null>;
  setRecentPresets: Setter<string[]>;
}

export function usePresetFlows(screen: PresetFlowScreen) {
  const {
    presetsById,
    stepsRef,
    changeSteps,
    live,
    isLive,
    changed,
    choice,
    requestPreview,
    requestIfOpen,
    setStatus,
    setPendingPreset,
    setStackedNames,
    setDirty,
    setSavedSignature,
    setActivePresetId,
    setForeignPreset,
    setRecentPresets,
  } = screen;

  // The edit that arrived with a photo.
  const startPreset = useRef<(detail: unknown) => void>(() => undefined);
  startPreset.current = (detail) => {
    let parsed: Preset;
    try {
      parsed = parsePreset(detail);
    } catch {
      console.info("[Lumaquill] preset from Photoshop ignored");
      return;
    }
    const preset = presetsById(parsed.id) ?? toEditorPreset(parsed);
    const next = stackForPreset(preset);
    changeSteps(() => next);
    setSavedSignature(stackSignature(next));
    setDirty(false);
    setStackedNames([]);
    setActivePresetId(preset.id);
    setForeignPreset(presetsById(parsed.id) ? null : preset);
    setRecentPresets((r) => withRecent(r, preset.id));
    setStatus({ text: "Started with “{name}”", tone: "ok", params: { name: preset.name } });
    requestPreview(true);
    if (preset.id === AUTO_BEAUTY_ID) void runAutoBeauty(preset);
  };
  useEffect(() => {
    const onStart = (e: Event) => batched(() => startPreset.current((e as CustomEvent).detail));
    window.addEventListener(START_PRESET_EVENT, onStart);
    return () => window.removeEventListener(START_PRESET_EVENT, onStart);
  }, []);

  // Choosing a preset: at once, or after the replace-or-add question.
  const choosePreset = (id: string, force = false) => {
    const preset = presetsById(id);
    if (!preset) return;
    if (!force && choiceAsks(choice, id)) setPendingPreset(preset);
    else replaceWith(preset);
  };
  const replaceWith = (preset: EditorPreset) => {
    setPendingPreset(null);
    setStackedNames([]);
    setDirty(false);
    const next = stackForPreset(preset);
    changeSteps(() => next);
    setSavedSignature(stackSignature(next));
    setActivePresetId(preset.id);
    setRecentPresets((r) => withRecent(r, preset.id));
    if (!live) requestIfOpen();
    if (preset.id === AUTO_BEAUTY_ID) void runAutoBeauty(preset);
  };
  const addOnTop = (preset: EditorPreset) => {
    setPendingPreset(null);
    const keepsBasic = preset.steps.some((y) => y.effectId === "core.basic");
    const next = [
      ...stepsRef.current,
      ...stackForPreset(preset).filter((x) => x.effectId !== "core.basic" || keepsBasic),
    ];
    setDirty(changed);
    changeSteps(() => next);
    setSavedSignature(stackSignature(next));
    setStackedNames((n) => [...n, preset.name]);
    setRecentPresets((r) => withRecent(r, preset.id));
    setStatus({ text: "Stacked “{name}” on top", tone: "ok", params: { name: preset.name } });
    if (!live) requestIfOpen();
  };

  // The automatic beauty: the portrait preset remade for the face in the photo.
  const runAutoBeauty = async (preset: EditorPreset) => {
    setStatus({ text: "Auto Beauty: reading the face…", tone: "busy" });
    try {
      const plan = readBeautyPlan(await autoBeauty(0.5));
      if (!plan) {
        setStatus({ text: "Auto Beauty: no face found — kept the standard settings", tone: "ok" });
        return;
      }
      const next = stackForPreset(toEditorPreset(presetWithPlan(preset.preset, plan)));
      changeSteps(() => next);
      setSavedSignature(stackSignature(next));
      if (!isLive()) requestIfOpen();
      setStatus(
        composedStatus(() => {
          const notes = plan.notes.map((n) => t(n)).join(", ");
          return t("Auto Beauty made for this face") + (notes ? " — " + notes : "");
        }, "ok"),
      );
    } catch (error) {
      setStatus(composedStatus(() => t("Auto Beauty:") + " " + messageOf(error), "error"));
    }
  };

  return { choosePreset, replaceWith, addOnTop };
}

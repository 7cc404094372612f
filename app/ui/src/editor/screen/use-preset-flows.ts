// The preset flows of the editing screen: the edit that arrives with a photo, choosing a preset
// (at once, or after the replace-or-add question), stacking one on top, and the automatic beauty
// that remakes the portrait preset for the face in the photo.
import { useEffect, useMemo } from "react";
import { unstable_batchedUpdates as batched } from "react-dom";
import { autoBeauty, messageOf, START_PRESET_EVENT } from "../../bridge";
import { t } from "../../i18n";
import { parsePreset } from "../../presets";
import type { Preset } from "../../presets";
import { AUTO_BEAUTY_ID, choiceAsks, presetWithPlan, readBeautyPlan, toEditorPreset } from "../preset-flows";
import type { EditorPreset } from "../preset-flows";
import { composedStatus } from "../StatusBar";
import type { Status } from "../StatusBar";
import type { ScreenActions } from "./screen-actions";
import { choiceState } from "./screen-store";

export interface PresetFlowScreen {
  screen: ScreenActions;
  presetsById: (id: string | null) => EditorPreset | null;
  requestPreview: (fresh?: boolean) => void;
  requestIfOpen: () => void;
}

// The preset flows of a screen, made once with it; the edit that arrives with a photo is taken
// while the screen is shown.
export function usePresetFlows(screen: PresetFlowScreen) {
  const flows = useMemo(() => presetFlows(screen), [screen]);
  useEffect(() => {
    const onStart = (e: Event) => batched(() => flows.start((e as CustomEvent).detail));
    window.addEventListener(START_PRESET_EVENT, onStart);
    return () => window.removeEventListener(START_PRESET_EVENT, onStart);
  }, [flows]);
  return flows;
}

function presetFlows({ screen, presetsById, requestPreview, requestIfOpen }: PresetFlowScreen) {
  const { store, dispatch } = screen;
  const setStatus = (status: Status) => void dispatch("showStatus", status);

  // The edit that arrived with a photo.
  const start = (detail: unknown) => {
    let parsed: Preset;
    try {
      parsed = parsePreset(detail);
    } catch {
      console.info("[Lumaquill] preset from Photoshop ignored");
      return;
    }
    const known = presetsById(parsed.id);
    const preset = known ?? toEditorPreset(parsed);
    dispatch("startPreset", { preset, foreign: !known });
    requestPreview(true);
    if (preset.id === AUTO_BEAUTY_ID) void runAutoBeauty(preset);
  };

  // Choosing a preset: at once, or after the replace-or-add question.
  const choosePreset = (id: string, force = false) => {
    const preset = presetsById(id);
    if (!preset) return;
    if (!force && choiceAsks(choiceState(store.get()), id)) dispatch("askPreset", preset);
    else replaceWith(preset);
  };
  const replaceWith = (preset: EditorPreset) => {
    dispatch("replacePreset", preset);
    if (!store.get().view.live) requestIfOpen();
    if (preset.id === AUTO_BEAUTY_ID) void runAutoBeauty(preset);
  };
  const addOnTop = (preset: EditorPreset) => {
    dispatch("addPresetOnTop", preset);
    if (!store.get().view.live) requestIfOpen();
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
      dispatch("presetRemade", toEditorPreset(presetWithPlan(preset.preset, plan)));
      if (!store.get().view.live) requestIfOpen();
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

  return { start, choosePreset, replaceWith, addOnTop };
}

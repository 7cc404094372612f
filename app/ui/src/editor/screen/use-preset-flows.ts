// The preset flows of the editing screen: the edit that arrives with a photo, choosing a preset
// (at once, or after the replace-or-add question), stacking one on top, and the automatic beauty
// that remakes the portrait preset for the face in the photo.
import { useEffect, useMemo } from "react";
import { unstable_batchedUpdates as batched } from "react-dom";
import { autoBeauty, messageOf, START_PRESET_EVENT } from "../../bridge";
import { t } from "../../i18n";
import { parsePreset, withRecent } from "../../presets";
import type { Preset } from "../../presets";
import { AUTO_BEAUTY_ID, choiceAsks, presetWithPlan, readBeautyPlan, toEditorPreset } from "../preset-flows";
import type { EditorPreset } from "../preset-flows";
import { stackForPreset, stackSignature } from "../stack";
import type { Step } from "../stack";
import { composedStatus } from "../StatusBar";
import type { Status } from "../StatusBar";
import { choiceState, editChanged } from "./screen-store";
import type { ScreenState, ScreenStore } from "./screen-store";

export interface PresetFlowScreen {
  store: ScreenStore;
  presetsById: (id: string | null) => EditorPreset | null;
  changeSteps: (change: (s: Step[]) => Step[]) => void;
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

function presetFlows({ store, presetsById, changeSteps, requestPreview, requestIfOpen }: PresetFlowScreen) {
  const setStatus = (status: Status) => store.set({ status });
  // A new stack that came whole from a preset (the edit is compared with it).
  const takeStack = (next: Step[], more: Partial<ScreenState> = {}) => {
    changeSteps(() => next);
    store.set({ savedSignature: stackSignature(next), ...more });
  };
  const recent = (id: string) => ({ recentPresets: withRecent(store.get().recentPresets, id) });

  // The edit that arrived with a photo.
  const start = (detail: unknown) => {
    let parsed: Preset;
    try {
      parsed = parsePreset(detail);
    } catch {
      console.info("[Lumaquill] preset from Photoshop ignored");
      return;
    }
    const preset = presetsById(parsed.id) ?? toEditorPreset(parsed);
    takeStack(stackForPreset(preset), {
      dirty: false,
      stackedNames: [],
      activePresetId: preset.id,
      foreignPreset: presetsById(parsed.id) ? null : preset,
      ...recent(preset.id),
      status: { text: "Started with “{name}”", tone: "ok", params: { name: preset.name } },
    });
    requestPreview(true);
    if (preset.id === AUTO_BEAUTY_ID) void runAutoBeauty(preset);
  };

  // Choosing a preset: at once, or after the replace-or-add question.
  const choosePreset = (id: string, force = false) => {
    const preset = presetsById(id);
    if (!preset) return;
    if (!force && choiceAsks(choiceState(store.get()), id)) store.set({ pendingPreset: preset });
    else replaceWith(preset);
  };
  const replaceWith = (preset: EditorPreset) => {
    store.set({ pendingPreset: null, stackedNames: [], dirty: false });
    takeStack(stackForPreset(preset), { activePresetId: preset.id, ...recent(preset.id) });
    if (!store.get().view.live) requestIfOpen();
    if (preset.id === AUTO_BEAUTY_ID) void runAutoBeauty(preset);
  };
  const addOnTop = (preset: EditorPreset) => {
    const before = store.get();
    const keepsBasic = preset.steps.some((y) => y.effectId === "core.basic");
    const next = [
      ...before.steps,
      ...stackForPreset(preset).filter((x) => x.effectId !== "core.basic" || keepsBasic),
    ];
    store.set({ pendingPreset: null, dirty: editChanged(before) });
    takeStack(next, {
      stackedNames: [...before.stackedNames, preset.name],
      ...recent(preset.id),
      status: { text: "Stacked “{name}” on top", tone: "ok", params: { name: preset.name } },
    });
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
      takeStack(stackForPreset(toEditorPreset(presetWithPlan(preset.preset, plan))));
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

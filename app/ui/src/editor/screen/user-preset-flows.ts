// Saving the user's preset list: save new, update, rename, delete, export and import, each kept at
// once and written to the presets file, with its message in the status bar; and the save-preset
// area under the edit stack that saves new ones and updates the user's own.
import { t } from "../../i18n";
import {
  builtInPresets,
  exportPresets,
  ilvoPresets,
  IMPORTED,
  importPresets,
  presetFromStack,
  saveUserPresets,
} from "../../presets";
import type { Preset } from "../../presets";
import type { SaveAreaProps } from "../PresetDialogs";
import { importedWithFreshIds, importMessage, saveFormStart, studioCategories } from "../preset-flows";
import type { SaveForm } from "../preset-flows";
import { isIdentityBasic } from "../stack";
import { messageOf } from "../../bridge";
import { composedStatus } from "../StatusBar";
import type { Status } from "../StatusBar";
import { editChanged, presetOf, userEditorPresets } from "./screen-store";
import type { ScreenActions } from "./screen-actions";

// The flows read the screen's state when they run; `saveArea` is this state's.
export function userPresetFlows({ store, dispatch }: ScreenActions) {
  const state = store.get();
  const { userPresets, saveForm, studio } = state;
  const activePreset = presetOf(state, state.activePresetId);
  const setStatus = (status: Status) => void dispatch("showStatus", status);
  const setSaveForm = (form: SaveForm | null) => void dispatch("saveForm", form);
  const setActivePresetId = (id: string | null) => void dispatch("activePreset", id);
  const steps = () => store.get().steps;
  const dropThumbnail = (id: string) => void dispatch("dropThumbnail", id);
  const showCategory = (name: string) => void dispatch("showCategory", name);
  // Every change of the user presets is kept at once and written to the presets file.
  const storePresets = (next: Preset[], done: Status) => {
    dispatch("userPresets", next);
    saveUserPresets(next).then(
      () => setStatus(done),
      (error: unknown) => {
        setStatus(composedStatus(() => t("Saved for this session only —") + " " + messageOf(error), "error"));
      },
    );
  };
  const saveNew = () => {
    if (!saveForm) return;
    const preset = presetFromStack(
      steps(),
      saveForm.name,
      saveForm.categories,
      isIdentityBasic,
      undefined,
      saveForm.tags,
    );
    if (preset.effects.length === 0) {
      setStatus({ text: "Nothing to save yet — adjust a filter first.", tone: "error" });
      return;
    }
    storePresets([preset, ...userPresets], {
      text: "Saved “{name}” to My Presets",
      tone: "ok",
      params: { name: preset.name },
    });
    setActivePresetId(preset.id);
    setSaveForm(null);
  };
  const updatePreset = () => {
    const old =
      activePreset && !activePreset.builtIn ? userPresets.find((p) => p.id === activePreset.id) : undefined;
    if (!saveForm || !old) return;
    const preset = presetFromStack(
      steps(),
      saveForm.name.trim() || old.name,
      saveForm.categories,
      isIdentityBasic,
      old.id,
      saveForm.tags,
    );
    storePresets(
      userPresets.map((p) => (p.id === old.id ? preset : p)),
      { text: "Updated “{name}”", tone: "ok", params: { name: preset.name } },
    );
    dropThumbnail(old.id);
    setSaveForm(null);
  };
  const renamePreset = (id: string, name: string) => {
    const trimmed = name.trim();
    if (!trimmed) return;
    storePresets(
      userPresets.map((p) => (p.id === id ? { ...p, name: trimmed } : p)),
      { text: "Renamed to “{name}”", tone: "ok", params: { name: trimmed } },
    );
  };
  const deletePreset = (id: string) => {
    const gone = userPresets.find((p) => p.id === id);
    if (!gone) return;
    storePresets(
      userPresets.filter((p) => p.id !== id),
      { text: "Deleted “{name}”", tone: "ok", params: { name: gone.name } },
    );
    if (state.activePresetId === id) setActivePresetId(null);
  };
  const exportUserPresets = async () => {
    if (userPresets.length === 0) {
      setStatus({ text: "No saved presets to export yet.", tone: "error" });
      return;
    }
    try {
      if (await exportPresets(userPresets))
        setStatus({ text: "Exported {n} preset(s)", tone: "ok", params: { n: userPresets.length } });
    } catch (error) {
      setStatus({ text: messageOf(error), tone: "error" });
    }
  };
  const importUserPresets = async () => {
    try {
      const { presets: read, failed } = await importPresets();
      for (const f of failed) console.info("[Lumaquill] import skipped", f);
      if (read.length === 0) {
        if (failed.length > 0)
          setStatus({ text: "Could not import: {file}", tone: "error", params: { file: failed[0] } });
        return;
      }
      const knownIds = new Set([...userPresets, ...builtInPresets, ...ilvoPresets].map((p) => p.id));
      const fresh = importedWithFreshIds(read, knownIds);
      storePresets(
        [...fresh, ...userPresets],
        composedStatus(() => importMessage(fresh, failed, t), "ok"),
      );
      showCategory(IMPORTED);
    } catch (error) {
      setStatus({ text: messageOf(error), tone: "error" });
    }
  };
  const saveArea: SaveAreaProps = {
    form: saveForm,
    categories: studioCategories(studio, userEditorPresets(state)).filter(
      (category) => category !== "My Presets",
    ),
    knownTags: [...new Set(userPresets.flatMap((p) => p.tags ?? []))],
    canUpdate: Boolean(
      activePreset && !activePreset.builtIn && userPresets.some((p) => p.id === activePreset.id),
    ),
    onOpen: () =>
      setSaveForm(
        saveFormStart(activePreset, editChanged(state), (name) => t("My version – {name}", { name })),
      ),
    onForm: setSaveForm,
    onSaveNew: saveNew,
    onUpdate: updatePreset,
  };
  return {
    saveNew,
    updatePreset,
    renamePreset,
    deletePreset,
    exportUserPresets,
    importUserPresets,
    saveArea,
  };
}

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
import type { EditorPreset, SaveForm, Studio } from "../preset-flows";
import { isIdentityBasic } from "../stack";
import type { Step } from "../stack";
import { messageOf } from "../../bridge";
import { composedStatus } from "../StatusBar";
import type { Status } from "../StatusBar";

export interface UserPresetContext {
  userPresets: Preset[];
  setUserPresets: (presets: Preset[]) => void;
  setStatus: (status: Status) => void;
  saveForm: SaveForm | null;
  setSaveForm: (form: SaveForm | null) => void;
  steps: () => Step[];
  activePreset: EditorPreset | null;
  activePresetId: string | null;
  setActivePresetId: (id: string | null) => void;
  // Forgets a preset's thumbnail, so that it is drawn again.
  dropThumbnail: (id: string) => void;
  // Asks the browser to show a category.
  showCategory: (name: string) => void;
  // The studio and the user's presets as the browser offers them, for the form's categories.
  studio: Studio;
  userEditor: readonly EditorPreset[];
  // Whether the edit differs from the preset it started with (the form then names a version).
  changed: boolean;
}

export function userPresetFlows(c: UserPresetContext) {
  const {
    userPresets,
    setUserPresets,
    setStatus,
    saveForm,
    setSaveForm,
    steps,
    activePreset,
    activePresetId,
    setActivePresetId,
    dropThumbnail,
    showCategory,
    studio,
    userEditor,
    changed,
  } = c;
  // Every change of the user presets is kept at once and written to the presets file.
  const storePresets = (next: Preset[], done: Status) => {
    setUserPresets(next);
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
    if (activePresetId === id) setActivePresetId(null);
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
    categories: studioCategories(studio, userEditor).filter((category) => category !== "My Presets"),
    knownTags: [...new Set(userPresets.flatMap((p) => p.tags ?? []))],
    canUpdate: Boolean(
      activePreset && !activePreset.builtIn && userPresets.some((p) => p.id === activePreset.id),
    ),
    onOpen: () =>
      setSaveForm(saveFormStart(activePreset, changed, (name) => t("My version – {name}", { name }))),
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

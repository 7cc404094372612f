// What the preset browser needs from the editing screen: the studio's presets, categories and
// filter groups, the favourites, the recent lists and its callbacks. Lists, the studio tabs and
// the callbacks keep their identity while unchanged (the browser is memoised; slider moves and new
// previews leave it alone).
import React, { useMemo, useState } from "react";
import { useStableHandlers } from "../../controls";
import { FILTER_CATALOG, FILTER_GROUPS } from "../../engine";
import type { PresetBrowserProps } from "../../browser/PresetBrowser";
import { loadFavorites, saveFavorites } from "../../presets";
import { StudioTabs } from "../PresetDialogs";
import { DEFAULT_FAVORITES, studioCategories, studioFilterGroups, studioPresets } from "../preset-flows";
import type { EditorPreset } from "../preset-flows";
import { presetOf, userEditorPresets } from "./screen-store";
import type { ScreenActions } from "./screen-actions";

const toggled = (list: readonly string[], id: string) =>
  list.includes(id) ? list.filter((x) => x !== id) : [...list, id];

export interface BrowserInput {
  screen: ScreenActions;
  // Whether the edit differs from its preset.
  modified: boolean;
  choosePreset: (id: string) => void;
  addOnTop: (preset: EditorPreset) => void;
  renamePreset: (id: string, name: string) => void;
  deletePreset: (id: string) => void;
  addFilter: (effectId: string) => void;
  // The presets in view changed (their thumbnails may be missing).
  onVisibleChange: (ids: string[]) => void;
  exportUserPresets: () => Promise<void>;
  importUserPresets: () => Promise<void>;
}

export function useBrowserProps(input: BrowserInput): PresetBrowserProps {
  const { store, dispatch } = input.screen;
  const state = store.get();
  const { studio, steps, preview } = state;
  const userEditor = userEditorPresets(state);
  const [favorites, setFavorites] = useState<string[]>(() => loadFavorites(DEFAULT_FAVORITES));
  const presets = useMemo(() => studioPresets(studio, userEditor), [studio, userEditor]);
  const categories = useMemo(() => studioCategories(studio, userEditor), [studio, userEditor]);
  const filterGroups = useMemo(() => studioFilterGroups(studio, FILTER_GROUPS), [studio]);
  const stackEffects = steps.map((s) => s.effectId).join("\n");
  const filtersInStack = useMemo(() => (stackEffects ? stackEffects.split("\n") : []), [stackEffects]);
  const studioTabs = useMemo(
    () => <StudioTabs studio={studio} onStudio={(next) => void dispatch("chooseStudio", next)} />,
    [studio, dispatch],
  );
  const toggleFavorite = (id: string) =>
    setFavorites((f) => {
      const next = toggled(f, id);
      saveFavorites(next);
      return next;
    });
  const handlers = useStableHandlers({
    onSelectPreset: (id: string) => input.choosePreset(id),
    onToggleFavorite: toggleFavorite,
    onAddToStack: (id: string) => {
      const preset = presetOf(store.get(), id);
      if (preset) input.addOnTop(preset);
    },
    onRename: input.renamePreset,
    onDelete: input.deletePreset,
    onAddFilter: input.addFilter,
    onToggleFilterFavorite: toggleFavorite,
    onVisibleChange: input.onVisibleChange,
    onExport: () => void input.exportUserPresets(),
    onImport: () => void input.importUserPresets(),
  });
  return {
    presets,
    categories,
    activePresetId: state.activePresetId,
    modified: input.modified,
    thumbnails: state.thumbnails,
    thumbnailErrors: state.thumbnailErrors,
    imageAspect: preview ? preview.sourceWidth / preview.sourceHeight : null,
    favorites,
    recent: state.recentPresets,
    filterCatalog: FILTER_CATALOG,
    filterGroups,
    filterFavorites: favorites,
    recentFilters: state.recentFilters,
    filtersInStack,
    categoryRequest: state.categoryRequest,
    brand: studioTabs,
    ...handlers,
  };
}

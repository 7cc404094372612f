// What the preset browser needs from the editing screen: the studio's presets, categories and
// filter groups, the favourites, the recent lists and its callbacks. Lists, the studio tabs and
// the callbacks keep their identity while unchanged (the browser is memoised; slider moves and new
// previews leave it alone).
import React, { useMemo, useState } from "react";
import { useStableHandlers } from "../../controls";
import { FILTER_CATALOG, FILTER_GROUPS } from "../../engine";
import type { PreviewResult } from "../../render";
import { writeStored } from "../../start/storage";
import type { PresetBrowserProps } from "../../browser/PresetBrowser";
import { loadFavorites, saveFavorites } from "../../presets";
import { StudioTabs } from "../PresetDialogs";
import {
  DEFAULT_FAVORITES,
  STUDIO_KEY,
  studioCategories,
  studioFilterGroups,
  studioPresets,
} from "../preset-flows";
import type { EditorPreset, Studio } from "../preset-flows";
import type { Step } from "../stack";

const toggled = (list: readonly string[], id: string) =>
  list.includes(id) ? list.filter((x) => x !== id) : [...list, id];

export interface BrowserInput {
  studio: Studio;
  setStudio: (studio: Studio) => void;
  userEditor: EditorPreset[];
  steps: Step[];
  activePresetId: string | null;
  modified: boolean;
  thumbnails: Record<string, string>;
  thumbnailErrors: Record<string, string>;
  preview: PreviewResult | null;
  recentPresets: string[];
  recentFilters: string[];
  categoryRequest: { name: string; at: number } | null;
  presetsById: (id: string | null) => EditorPreset | null;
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
  const { studio, setStudio, userEditor, steps, preview } = input;
  const [favorites, setFavorites] = useState<string[]>(() => loadFavorites(DEFAULT_FAVORITES));
  const presets = useMemo(() => studioPresets(studio, userEditor), [studio, userEditor]);
  const categories = useMemo(() => studioCategories(studio, userEditor), [studio, userEditor]);
  const filterGroups = useMemo(() => studioFilterGroups(studio, FILTER_GROUPS), [studio]);
  const stackEffects = steps.map((s) => s.effectId).join("\n");
  const filtersInStack = useMemo(() => (stackEffects ? stackEffects.split("\n") : []), [stackEffects]);
  const studioTabs = useMemo(
    () => (
      <StudioTabs
        studio={studio}
        onStudio={(next) => {
          setStudio(next);
          writeStored(STUDIO_KEY, next);
        }}
      />
    ),
    [studio, setStudio],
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
      const preset = input.presetsById(id);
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
    activePresetId: input.activePresetId,
    modified: input.modified,
    thumbnails: input.thumbnails,
    thumbnailErrors: input.thumbnailErrors,
    imageAspect: preview ? preview.sourceWidth / preview.sourceHeight : null,
    favorites,
    recent: input.recentPresets,
    filterCatalog: FILTER_CATALOG,
    filterGroups,
    filterFavorites: favorites,
    recentFilters: input.recentFilters,
    filtersInStack,
    categoryRequest: input.categoryRequest,
    brand: studioTabs,
    ...handlers,
  };
}

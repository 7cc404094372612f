// The left column: brand, search, the PRESETS section (categories, filters, tags and the preset
// list with thumbnails) and the FILTERS section.
import React, { useEffect, useLayoutEffect, useRef, useState } from "react";
import { BrandName, Btn, classNames, Icon, PRODUCT_NAME, useStableHandlers } from "../controls";
import { t, useLang } from "../i18n";
import {
  activeTag,
  ALL_CATEGORY,
  inCategory,
  isFlag,
  isListFilter,
  isSection,
  isText,
  presetTags,
  shownCategory,
  shownPresets,
  thumbLayout,
  thumbnailHint,
} from "./browser-math";
import type { BrowserPreset, FilterEntry } from "./browser-math";
import { FilterList } from "./FilterList";
import { usePersistentState } from "./persistent-state";

export const DELETE_ARM_MS = 3000;

export interface PresetBrowserProps {
  presets: readonly BrowserPreset[];
  categories: readonly string[];
  activePresetId: string | null;
  modified: boolean;
  thumbnails: Record<string, string>;
  fallbackThumbnail?: string;
  // Presets whose thumbnail could not be rendered, each with the error's message: they show the
  // fallback with a short hint as the tooltip.
  thumbnailErrors?: Record<string, string>;
  imageAspect?: number | null;
  categoryRequest?: { name: string; at: number } | null;
  favorites: readonly string[];
  recent: readonly string[];
  productName?: string;
  brand?: React.ReactNode;
  filterCatalog: readonly FilterEntry[];
  filterGroups: readonly string[];
  filterFavorites: readonly string[];
  recentFilters: readonly string[];
  filtersInStack: readonly string[];
  onSelectPreset: (id: string) => void;
  onToggleFavorite: (id: string) => void;
  onAddToStack: (id: string) => void;
  onRename: (id: string, name: string) => void;
  onDelete: (id: string) => void;
  onAddFilter: (id: string) => void;
  onToggleFilterFavorite: (id: string) => void;
  onVisibleChange: (ids: string[]) => void;
  onExport: () => void;
  onImport: () => void;
}

// Drawn again only when a property or the language changes: the editing screen keeps its lists
// and callbacks stable, so a slider move or a new preview leaves the long preset list alone.
export const PresetBrowser = React.memo(PresetBrowserView);

function PresetBrowserView(p: PresetBrowserProps) {
  useLang();
  const [section, setSection] = usePersistentState(
    "lumaquill.browser.section",
    "presets" as "presets" | "filters",
    isSection,
  );
  const [storedCategory, setCategory] = usePersistentState(
    "lumaquill.browser.category",
    ALL_CATEGORY,
    isText,
  );
  const [categoriesOpen, setCategoriesOpen] = usePersistentState(
    "lumaquill.browser.categoriesOpen",
    true,
    isFlag,
  );
  const [filter, setFilter] = usePersistentState("lumaquill.browser.filter", "none", isListFilter);
  const [storedTag, setTag] = usePersistentState("lumaquill.browser.tag", "", isText);
  const [search, setSearch] = useState("");
  const [renaming, setRenaming] = useState<{ id: string; text: string } | null>(null);
  const [armed, setArmed] = useState<string | null>(null);
  const [menu, setMenu] = useState<string | null>(null);
  const [tagMenu, setTagMenu] = useState(false);
  const [listWidth, setListWidth] = useState(272);
  const list = useRef<HTMLDivElement>(null);
  const scroller = useRef<HTMLDivElement>(null);
  const tagArea = useRef<HTMLDivElement>(null);

  const category = shownCategory(storedCategory, p.categories);
  const tag = activeTag(storedTag, p.presets);
  const tags = presetTags(p.presets);
  const shown = shownPresets(p.presets, {
    category,
    search,
    tag,
    filter,
    favorites: p.favorites,
    recent: p.recent,
  });
  const layout = thumbLayout(p.imageAspect, listWidth);
  const allCategories = [ALL_CATEGORY, ...p.categories];

  // The list's width: now, 200 ms later, on resizes and when its box changes size.
  useLayoutEffect(() => {
    const measure = () => {
      const w = list.current?.clientWidth;
      if (w && w > 0) setListWidth((old) => (Math.abs(old - w) >= 1 ? w : old));
    };
    measure();
    const later = setTimeout(measure, 200);
    window.addEventListener("resize", measure);
    const Observer = (window as unknown as { ResizeObserver?: typeof ResizeObserver }).ResizeObserver;
    const observer = Observer && list.current ? new Observer(measure) : null;
    if (observer && list.current) observer.observe(list.current);
    return () => {
      clearTimeout(later);
      window.removeEventListener("resize", measure);
      observer?.disconnect();
    };
  }, [section]);

  // The presets whose rows are in view (240 px either side), else the first six shown.
  const visibleTimer = useRef<ReturnType<typeof setTimeout>>();
  const onVisible = useRef(p.onVisibleChange);
  onVisible.current = p.onVisibleChange;
  const reportVisible = (delay: number) => {
    clearTimeout(visibleTimer.current);
    visibleTimer.current = setTimeout(() => {
      const area = scroller.current?.getBoundingClientRect();
      const rows = list.current
        ? Array.from(list.current.querySelectorAll<HTMLElement>("[data-preset]"))
        : [];
      const ids = area
        ? rows
            .filter((r) => {
              const b = r.getBoundingClientRect();
              return (
                b.bottom >= area.top - 240 && b.top <= area.bottom + 240 && (b.width > 0 || b.height > 0)
              );
            })
            .map((r) => r.dataset.preset as string)
        : [];
      onVisible.current(ids.length > 0 ? ids : shown.slice(0, 6).map((x) => x.id));
    }, delay);
  };
  // The listeners below live as long as the list: they call this render's report, whose fallback
  // is the list shown now.
  const report = useRef(reportVisible);
  report.current = reportVisible;
  const shownKey = shown.map((x) => x.id).join("|");
  useEffect(() => {
    report.current(60);
  }, [shownKey, section, layout.grid, layout.thumbHeight]);
  // The rows in view change too when the scrolling area changes size (the first report can come
  // before the window has its size, when every row seems in view).
  useEffect(() => {
    const area = scroller.current;
    const again = () => report.current(140);
    window.addEventListener("resize", again);
    const Observer = (window as unknown as { ResizeObserver?: typeof ResizeObserver }).ResizeObserver;
    const observer = Observer && area ? new Observer(again) : null;
    if (observer && area) observer.observe(area);
    return () => {
      window.removeEventListener("resize", again);
      observer?.disconnect();
    };
  }, []);
  useEffect(() => () => clearTimeout(visibleTimer.current), []);

  const requestAt = p.categoryRequest?.at;
  const requestedCategory = p.categoryRequest?.name;
  useEffect(() => {
    if (requestedCategory === undefined) return;
    setCategory(requestedCategory);
    setSearch("");
    setSection("presets");
  }, [requestAt, requestedCategory, setCategory, setSection]);

  useEffect(() => {
    if (!armed) return undefined;
    const lapse = setTimeout(() => setArmed(null), DELETE_ARM_MS);
    return () => clearTimeout(lapse);
  }, [armed]);

  useEffect(() => {
    if (!tagMenu) return undefined;
    const press = (e: MouseEvent) => {
      if (tagArea.current && !tagArea.current.contains(e.target as Node)) setTagMenu(false);
    };
    document.addEventListener("mousedown", press);
    return () => document.removeEventListener("mousedown", press);
  }, [tagMenu]);

  const remove = (id: string) => {
    if (armed === id) {
      setArmed(null);
      p.onDelete(id);
    } else {
      setArmed(id);
    }
  };

  const finishRename = () => {
    if (renaming && renaming.text.trim()) p.onRename(renaming.id, renaming.text);
    setRenaming(null);
  };

  const stepCategory = (delta: number) => {
    const i = allCategories.indexOf(category);
    setCategory(allCategories[(i + delta + allCategories.length) % allCategories.length]);
  };

  const emptyNote =
    filter === "favorites"
      ? t("No favorites here yet — tap the star next to a preset.")
      : filter === "recent"
        ? t("Presets you use will show up here.")
        : category === "My Presets" && !search.trim()
          ? t("Nothing saved yet — set up your filters, then press Save Preset.")
          : t("No matching presets.");

  // The rows' callbacks keep their identity, so that a row is drawn again only when its own
  // state changes (a slider move that marks the active preset edited redraws one row).
  const rowHandlers = useStableHandlers({
    onFavorite: (id: string) => p.onToggleFavorite(id),
    onSelect: (id: string) => p.onSelectPreset(id),
    onStack: (id: string) => p.onAddToStack(id),
    onRename: (id: string, text: string) => setRenaming({ id, text }),
    onRenameDone: finishRename,
    onRenameCancel: () => setRenaming(null),
    onRemove: remove,
    onMenu: (id: string | null) => setMenu((m) => (id === null || m === id ? null : id)),
  });
  const row = (preset: BrowserPreset) => {
    const active = preset.id === p.activePresetId;
    return (
      <PresetRow
        key={preset.id}
        preset={preset}
        active={active}
        edited={active && p.modified}
        favorite={p.favorites.includes(preset.id)}
        thumb={p.thumbnails[preset.id] ?? p.fallbackThumbnail}
        thumbError={p.thumbnailErrors?.[preset.id]}
        grid={layout.grid}
        columnWidth={layout.columnWidth}
        starTop={layout.starTop}
        thumbHeight={layout.thumbHeight}
        renamingText={renaming?.id === preset.id ? renaming.text : null}
        armed={armed === preset.id}
        menuOpen={menu === preset.id}
        on={rowHandlers}
      />
    );
  };

  return (
    <div className="browser">
      <div className="brand">
        <img className="brand-logo" src="icons/logo-mark@2x.png" alt="" draggable={false} />
        <BrandName name={p.productName ?? PRODUCT_NAME} />
      </div>
      {p.brand}
      <div className="search-box">
        <input
          className="search"
          value={search}
          aria-label={t("Search")}
          onChange={(e) => setSearch(e.target.value)}
          placeholder={section === "presets" ? t("Search a preset…") : t("Search a filter…")}
        />
        <span className="search-icon">
          <Icon name="search" />
        </span>
      </div>
      <div className="browser-scroll" ref={scroller} onScroll={() => reportVisible(140)}>
        <Btn
          className={classNames("section-head", section === "presets" && "is-open")}
          onClick={() => setSection("presets")}
        >
          <Icon name={section === "presets" ? "chev-down" : "chev-right"} />
          {t("PRESETS")}
          <small>{p.presets.length}</small>
        </Btn>
        {section === "presets" && (
          <div className="presets-tools">
            <div className="block">
              <div className="block-head" onClick={() => setCategoriesOpen(!categoriesOpen)}>
                {t("CATEGORIES")}
              </div>
              {categoriesOpen && (
                <div className="cat-grid">
                  {allCategories.map((c) => (
                    <Btn
                      key={c}
                      className={classNames("cat-tile", c === category && !search.trim() && "is-active")}
                      onClick={() => {
                        setCategory(c);
                        setSearch("");
                      }}
                    >
                      <span className="cat-name">{t(c)}</span>
                      <span className="cat-count">{p.presets.filter((x) => inCategory(x, c)).length}</span>
                    </Btn>
                  ))}
                </div>
              )}
            </div>
            <div className="cat-current">
              <span className="cat-name">{search.trim() ? `“${search}”` : t(category)}</span>
              <div className="cat-arrows">
                <Btn className="round-btn" title={t("Previous category")} onClick={() => stepCategory(-1)}>
                  <Icon name="circ-left" />
                </Btn>
                <Btn className="round-btn" title={t("Next category")} onClick={() => stepCategory(1)}>
                  <Icon name="circ-right" />
                </Btn>
              </div>
            </div>
            <div className="presets-head">
              {t("SHOWING")}
              <small>{shown.length}</small>
              <span style={{ flex: "1 1 auto" }} />
              <Btn
                className="round-btn"
                title={t(
                  "Import presets: Lumaquill, Color Efex, Lightroom (.xmp, .lrtemplate) or LUT (.cube)",
                )}
                onClick={p.onImport}
              >
                <Icon name="import" />
              </Btn>
              <Btn className="round-btn" title={t("Export My Presets to a file")} onClick={p.onExport}>
                <Icon name="export" />
              </Btn>
            </div>
            <div className="filter-row" ref={tagArea}>
              <span className="filter-label">{t("Filter by:")}</span>
              <div className="pill-row">
                <Btn
                  className={classNames("pill", filter === "favorites" && "is-active")}
                  title={t("Favorite presets")}
                  onClick={() => setFilter(filter === "favorites" ? "none" : "favorites")}
                >
                  {t("Favorites")}
                </Btn>
                <Btn
                  className={classNames("pill", filter === "recent" && "is-active")}
                  title={t("Recently used presets")}
                  onClick={() => setFilter(filter === "recent" ? "none" : "recent")}
                >
                  {t("Recent")}
                </Btn>
                {(tags.length > 0 || tag) &&
                  (tag ? (
                    <Btn
                      className="pill pill-tag is-active"
                      title={t("Showing presets tagged “{name}” — click to show all", { name: tag })}
                      onClick={() => {
                        setTag("");
                        setTagMenu(false);
                      }}
                    >
                      <span className="pill-label">{tag}</span>
                      <span className="pill-x">×</span>
                    </Btn>
                  ) : (
                    <Btn
                      className="pill pill-tag"
                      title={t("Show only presets with a tag")}
                      onClick={() => setTagMenu(!tagMenu)}
                    >
                      <span className="pill-label">{t("Tag")}</span>
                      <Icon name="chev-down" />
                    </Btn>
                  ))}
              </div>
              {tagMenu && (
                <div className="tag-menu">
                  {tags.map((x) => (
                    <div
                      key={x.name}
                      className="tag-menu-item"
                      onClick={() => {
                        setTag(x.name);
                        setTagMenu(false);
                      }}
                    >
                      <span className="tag-menu-name">#{x.name}</span>
                      <small>{x.count}</small>
                    </div>
                  ))}
                </div>
              )}
            </div>
            <div className={classNames("preset-list", layout.grid && "is-grid")} ref={list}>
              {shown.map(row)}
            </div>
            {shown.length === 0 && <div className="empty-note">{emptyNote}</div>}
          </div>
        )}
        <Btn
          className={classNames("section-head", section === "filters" && "is-open")}
          onClick={() => setSection("filters")}
        >
          <Icon name={section === "filters" ? "chev-down" : "chev-right"} />
          {t("FILTERS")}
          <small>{p.filterCatalog.length}</small>
        </Btn>
        {section === "filters" && (
          <FilterList
            catalog={p.filterCatalog}
            groups={p.filterGroups}
            query={search}
            favorites={p.filterFavorites}
            recent={p.recentFilters}
            inStack={p.filtersInStack}
            onAdd={p.onAddFilter}
            onToggleFavorite={p.onToggleFilterFavorite}
          />
        )}
      </div>
    </div>
  );
}

interface PresetRowHandlers {
  onFavorite: (id: string) => void;
  onSelect: (id: string) => void;
  onStack: (id: string) => void;
  onRename: (id: string, text: string) => void;
  onRenameDone: () => void;
  onRenameCancel: () => void;
  onRemove: (id: string) => void;
  // Opens the row's menu, closes it when open; null closes any.
  onMenu: (id: string | null) => void;
}

interface PresetRowProps {
  preset: BrowserPreset;
  active: boolean;
  edited: boolean;
  favorite: boolean;
  thumb?: string;
  // The message of the thumbnail's failed render, if it failed.
  thumbError?: string;
  grid: boolean;
  columnWidth: number;
  starTop: number;
  thumbHeight: number;
  // The name being typed while this row is renamed.
  renamingText: string | null;
  armed: boolean;
  menuOpen: boolean;
  on: PresetRowHandlers;
}

// One preset: star, thumbnail (with the edited flag on the active one), caption, and the row's
// buttons or, in the grid, its menu.
const PresetRow = React.memo(function PresetRow(r: PresetRowProps) {
  useLang();
  const { preset, active, armed, on } = r;
  const id = preset.id;
  return (
    <div className="preset-row" data-preset={id} style={r.grid ? { width: r.columnWidth } : undefined}>
      <Btn
        className="fav-btn"
        style={{ top: r.starTop }}
        title={r.favorite ? t("Remove from favorites") : t("Add to favorites")}
        onClick={() => on.onFavorite(id)}
      >
        <Icon name={r.favorite ? "star-fill" : "star-line"} tone={r.favorite ? "gold" : "gray"} />
      </Btn>
      <div className="preset-body">
        <Btn
          className={classNames("preset-thumb", !r.thumb && "preset-thumb-empty", active && "is-active")}
          style={{ height: r.thumbHeight }}
          title={r.thumbError !== undefined ? thumbnailHint(r.thumbError) : preset.description || preset.name}
          onClick={() => on.onSelect(id)}
        >
          {r.thumb && <img src={r.thumb} alt="" draggable={false} />}
          {r.edited && <span className="preset-flag">{t("EDITED")}</span>}
        </Btn>
        <div className="preset-caption-row">
          {r.renamingText !== null ? (
            <input
              className="rename-input"
              aria-label={t("Preset name")}
              autoFocus
              value={r.renamingText}
              onChange={(e) => on.onRename(id, e.target.value)}
              onBlur={on.onRenameDone}
              onKeyDown={(e) => {
                if (e.key === "Enter") on.onRenameDone();
                if (e.key === "Escape") on.onRenameCancel();
              }}
            />
          ) : (
            <div className={classNames("preset-caption", active && "is-active")} title={preset.name}>
              {preset.name}
            </div>
          )}
          {!r.grid && !preset.builtIn && (
            <>
              <Btn className="stack-btn" title={t("Rename")} onClick={() => on.onRename(id, preset.name)}>
                <Icon name="edit" />
              </Btn>
              <Btn
                className={classNames("stack-btn", armed && "is-danger")}
                title={armed ? t("Click again to delete") : t("Delete preset")}
                onClick={() => on.onRemove(id)}
              >
                <Icon name="trash" tone={armed ? "white" : "gray"} />
              </Btn>
            </>
          )}
          {!r.grid && (
            <Btn
              className="stack-btn"
              title={t("Stack on top of the current filters")}
              onClick={() => on.onStack(id)}
            >
              <Icon name="stack-add" />
            </Btn>
          )}
          {r.grid && (
            <Btn className="stack-btn" title={t("More")} onClick={() => on.onMenu(id)}>
              <Icon name="dots" />
            </Btn>
          )}
        </div>
        {r.grid && r.menuOpen && (
          <div className="preset-menu">
            <div
              className="preset-menu-item"
              onClick={() => {
                on.onMenu(null);
                on.onStack(id);
              }}
            >
              <Icon name="stack-add" />
              {t("Stack")}
            </div>
            {!preset.builtIn && (
              <>
                <div
                  className="preset-menu-item"
                  onClick={() => {
                    on.onMenu(null);
                    on.onRename(id, preset.name);
                  }}
                >
                  <Icon name="edit" />
                  {t("Rename")}
                </div>
                <div
                  className={classNames("preset-menu-item", armed && "is-danger")}
                  onClick={() => on.onRemove(id)}
                >
                  <Icon name="trash" />
                  {armed ? t("Confirm") : t("Delete")}
                </div>
              </>
            )}
          </div>
        )}
      </div>
    </div>
  );
});

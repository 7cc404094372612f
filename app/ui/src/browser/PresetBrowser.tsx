// The left column: brand, search, the PRESETS section (categories, filters, tags and the preset
// list with thumbnails) and the FILTERS section.
import React, { useEffect, useLayoutEffect, useRef, useState } from "react";
import { BrandName, Btn, classNames, Icon, PRODUCT_NAME } from "../controls";
import { t, useLang } from "../i18n";
import {
  activeTag, ALL_CATEGORY, inCategory, isFlag, isListFilter, isSection, isText, presetTags, shownCategory, shownPresets,
  thumbLayout,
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
  const [section, setSection] = usePersistentState("lumaquill.browser.section", "presets" as "presets" | "filters", isSection);
  const [storedCategory, setCategory] = usePersistentState("lumaquill.browser.category", ALL_CATEGORY, isText);
  const [categoriesOpen, setCategoriesOpen] = usePersistentState("lumaquill.browser.categoriesOpen", true, isFlag);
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
  const shown = shownPresets(p.presets, { category, search, tag, filter, favorites: p.favorites, recent: p.recent });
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
      const rows = list.current ? Array.from(list.current.querySelectorAll<HTMLElement>("[data-preset]")) : [];
      const ids = area ? rows.filter((r) => {
        const b = r.getBoundingClientRect();
        return b.bottom >= area.top - 240 && b.top <= area.bottom + 240 && (b.width > 0 || b.height > 0);
      }).map((r) => r.dataset.preset as string) : [];
      onVisible.current(ids.length > 0 ? ids : shown.slice(0, 6).map((x) => x.id));
    }, delay);
  };
  const shownKey = shown.map((x) => x.id).join("|");
  useEffect(() => {
    reportVisible(60);
  }, [shownKey, section, layout.grid, layout.thumbHeight]);
  // The rows in view change too when the scrolling area changes size (the first report can come
  // before the window has its size, when every row seems in view).
  useEffect(() => {
    const area = scroller.current;
    const again = () => reportVisible(140);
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

  useEffect(() => {
    if (!p.categoryRequest) return;
    setCategory(p.categoryRequest.name);
    setSearch("");
    setSection("presets");
  }, [p.categoryRequest?.at]);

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

  const emptyNote = filter === "favorites" ? t("No favorites here yet — tap the star next to a preset.")
    : filter === "recent" ? t("Presets you use will show up here.")
      : category === "My Presets" && !search.trim() ? t("Nothing saved yet — set up your filters, then press Save Preset.")
        : t("No matching presets.");

  const row = (preset: BrowserPreset) => {
    const active = preset.id === p.activePresetId;
    const fav = p.favorites.includes(preset.id);
    const thumb = p.thumbnails[preset.id] ?? p.fallbackThumbnail;
    return (
      <div key={preset.id} className="preset-row" data-preset={preset.id}
           style={layout.grid ? { width: layout.columnWidth } : undefined}>
        <Btn className="fav-btn" style={{ top: layout.starTop }} title={fav ? t("Remove from favorites") : t("Add to favorites")}
             onClick={() => p.onToggleFavorite(preset.id)}>
          <Icon name={fav ? "star-fill" : "star-line"} tone={fav ? "gold" : "gray"} />
        </Btn>
        <div className="preset-body">
          <Btn className={classNames("preset-thumb", !thumb && "preset-thumb-empty", active && "is-active")}
               style={{ height: layout.thumbHeight }} title={preset.description || preset.name}
               onClick={() => p.onSelectPreset(preset.id)}>
            {thumb && <img src={thumb} alt="" draggable={false} />}
            {active && p.modified && <span className="preset-flag">{t("EDITED")}</span>}
          </Btn>
          <div className="preset-caption-row">
            {renaming?.id === preset.id ? (
              <input className="rename-input" aria-label={t("Preset name")} autoFocus value={renaming.text}
                     onChange={(e) => setRenaming({ id: preset.id, text: e.target.value })} onBlur={finishRename}
                     onKeyDown={(e) => {
                       if (e.key === "Enter") finishRename();
                       if (e.key === "Escape") setRenaming(null);
                     }} />
            ) : (
              <div className={classNames("preset-caption", active && "is-active")} title={preset.name}>{preset.name}</div>
            )}
            {!layout.grid && !preset.builtIn && (
              <>
                <Btn className="stack-btn" title={t("Rename")} onClick={() => setRenaming({ id: preset.id, text: preset.name })}>
                  <Icon name="edit" />
                </Btn>
                <Btn className={classNames("stack-btn", armed === preset.id && "is-danger")}
                     title={armed === preset.id ? t("Click again to delete") : t("Delete preset")} onClick={() => remove(preset.id)}>
                  <Icon name="trash" tone={armed === preset.id ? "white" : "gray"} />
                </Btn>
              </>
            )}
            {!layout.grid && (
              <Btn className="stack-btn" title={t("Stack on top of the current filters")} onClick={() => p.onAddToStack(preset.id)}>
                <Icon name="stack-add" />
              </Btn>
            )}
            {layout.grid && (
              <Btn className="stack-btn" title={t("More")} onClick={() => setMenu(menu === preset.id ? null : preset.id)}>
                <Icon name="dots" />
              </Btn>
            )}
          </div>
          {layout.grid && menu === preset.id && (
            <div className="preset-menu">
              <div className="preset-menu-item" onClick={() => { setMenu(null); p.onAddToStack(preset.id); }}>
                <Icon name="stack-add" />{t("Stack")}
              </div>
              {!preset.builtIn && (
                <>
                  <div className="preset-menu-item" onClick={() => { setMenu(null); setRenaming({ id: preset.id, text: preset.name }); }}>
                    <Icon name="edit" />{t("Rename")}
                  </div>
                  <div className={classNames("preset-menu-item", armed === preset.id && "is-danger")} onClick={() => remove(preset.id)}>
                    <Icon name="trash" />{armed === preset.id ? t("Confirm") : t("Delete")}
                  </div>
                </>
              )}
            </div>
          )}
        </div>
      </div>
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
        <input className="search" value={search} aria-label={t("Search")} onChange={(e) => setSearch(e.target.value)}
               placeholder={section === "presets" ? t("Search a preset…") : t("Search a filter…")} />
        <span className="search-icon"><Icon name="search" /></span>
      </div>
      <div className="browser-scroll" ref={scroller} onScroll={() => reportVisible(140)}>
        <Btn className={classNames("section-head", section === "presets" && "is-open")} onClick={() => setSection("presets")}>
          <Icon name={section === "presets" ? "chev-down" : "chev-right"} />{t("PRESETS")}<small>{p.presets.length}</small>
        </Btn>
        {section === "presets" && (
          <div className="presets-tools">
            <div className="block">
              <div className="block-head" onClick={() => setCategoriesOpen(!categoriesOpen)}>{t("CATEGORIES")}</div>
              {categoriesOpen && (
                <div className="cat-grid">
                  {allCategories.map((c) => (
                    <Btn key={c} className={classNames("cat-tile", c === category && !search.trim() && "is-active")}
                         onClick={() => { setCategory(c); setSearch(""); }}>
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
                <Btn className="round-btn" title={t("Previous category")} onClick={() => stepCategory(-1)}><Icon name="circ-left" /></Btn>
                <Btn className="round-btn" title={t("Next category")} onClick={() => stepCategory(1)}><Icon name="circ-right" /></Btn>
              </div>
            </div>
            <div className="presets-head">
              {t("SHOWING")}<small>{shown.length}</small>
              <span style={{ flex: "1 1 auto" }} />
              <Btn className="round-btn" title={t("Import presets: Lumaquill, Color Efex, Lightroom (.xmp, .lrtemplate) or LUT (.cube)")}
                   onClick={p.onImport}><Icon name="import" /></Btn>
              <Btn className="round-btn" title={t("Export My Presets to a file")} onClick={p.onExport}><Icon name="export" /></Btn>
            </div>
            <div className="filter-row" ref={tagArea}>
              <span className="filter-label">{t("Filter by:")}</span>
              <div className="pill-row">
                <Btn className={classNames("pill", filter === "favorites" && "is-active")} title={t("Favorite presets")}
                     onClick={() => setFilter(filter === "favorites" ? "none" : "favorites")}>{t("Favorites")}</Btn>
                <Btn className={classNames("pill", filter === "recent" && "is-active")} title={t("Recently used presets")}
                     onClick={() => setFilter(filter === "recent" ? "none" : "recent")}>{t("Recent")}</Btn>
                {(tags.length > 0 || tag) && (tag ? (
                  <Btn className="pill pill-tag is-active" title={t("Showing presets tagged “{name}” — click to show all", { name: tag })}
                       onClick={() => { setTag(""); setTagMenu(false); }}>
                    <span className="pill-label">{tag}</span><span className="pill-x">×</span>
                  </Btn>
                ) : (
                  <Btn className="pill pill-tag" title={t("Show only presets with a tag")} onClick={() => setTagMenu(!tagMenu)}>
                    <span className="pill-label">{t("Tag")}</span><Icon name="chev-down" />
                  </Btn>
                ))}
              </div>
              {tagMenu && (
                <div className="tag-menu">
                  {tags.map((x) => (
                    <div key={x.name} className="tag-menu-item" onClick={() => { setTag(x.name); setTagMenu(false); }}>
                      <span className="tag-menu-name">#{x.name}</span><small>{x.count}</small>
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
        <Btn className={classNames("section-head", section === "filters" && "is-open")} onClick={() => setSection("filters")}>
          <Icon name={section === "filters" ? "chev-down" : "chev-right"} />{t("FILTERS")}<small>{p.filterCatalog.length}</small>
        </Btn>
        {section === "filters" && (
          <FilterList catalog={p.filterCatalog} groups={p.filterGroups} query={search} favorites={p.filterFavorites}
                      recent={p.recentFilters} inStack={p.filtersInStack} onAdd={p.onAddFilter}
                      onToggleFavorite={p.onToggleFilterFavorite} />
        )}
      </div>
    </div>
  );
}

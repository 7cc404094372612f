// The filter catalogue by group, with favourites, recent use and details.
import React, { useState } from "react";
import { Btn, classNames, Icon } from "../controls";
import { t } from "../i18n";
import { isListFilter, shownFilters } from "./browser-math";
import type { FilterEntry } from "./browser-math";
import { usePersistentState } from "./persistent-state";

export interface FilterListProps {
  catalog: readonly FilterEntry[];
  groups: readonly string[];
  query: string;
  favorites: readonly string[];
  recent: readonly string[];
  inStack: readonly string[];
  onAdd: (id: string) => void;
  onToggleFavorite: (id: string) => void;
}

export function FilterList(p: FilterListProps) {
  const [filter, setFilter] = usePersistentState("lumaquill.filters.filter", "none", isListFilter);
  const [details, setDetails] = useState<string | null>(null);
  const shown = shownFilters(p.catalog, { query: p.query, filter, favorites: p.favorites, recent: p.recent });
  const blocks =
    filter === "recent"
      ? [{ title: t("Recently used"), entries: shown }]
      : p.groups
          .map((g) => ({ title: t(g), entries: shown.filter((e) => e.group === g) }))
          .filter((b) => b.entries.length > 0);

  const entry = (e: FilterEntry) => {
    const fav = p.favorites.includes(e.id);
    const used = p.inStack.includes(e.id);
    return (
      <div key={e.id} className={classNames("fl-item", used && "is-used")} data-filter={e.id}>
        <div className="fl-row">
          <Btn
            className="fl-star"
            title={fav ? t("Remove from favorites") : t("Add to favorites")}
            onClick={() => p.onToggleFavorite(e.id)}
          >
            <Icon name={fav ? "star-fill" : "star-line"} tone={fav ? "gold" : "gray"} />
          </Btn>
          <Btn
            className="fl-name"
            title={t("Add “{name}” to the filter stack", { name: e.name })}
            onClick={() => p.onAdd(e.id)}
          >
            {e.name}
            {used && <small>{t("IN STACK")}</small>}
          </Btn>
          <Btn
            className="fl-more"
            title={details === e.id ? t("Hide details") : t("Details")}
            onClick={() => setDetails(details === e.id ? null : e.id)}
          >
            <Icon name={details === e.id ? "chev-down" : "chev-right"} />
          </Btn>
        </div>
        {details === e.id && (
          <div className="fl-detail">
            <p>{t(e.description)}</p>
            <Btn className="fl-add" onClick={() => p.onAdd(e.id)}>
              {t("Add to stack")}
            </Btn>
          </div>
        )}
      </div>
    );
  };

  return (
    <div className="fl-section">
      <div className="filter-row">
        <span className="filter-label">{t("Filter by:")}</span>
        <div className="pill-row">
          <Btn
            className={classNames("pill", filter === "favorites" && "is-active")}
            title={t("Favorite filters")}
            onClick={() => setFilter(filter === "favorites" ? "none" : "favorites")}
          >
            {t("Favorites")}
          </Btn>
          <Btn
            className={classNames("pill", filter === "recent" && "is-active")}
            title={t("Recently used filters")}
            onClick={() => setFilter(filter === "recent" ? "none" : "recent")}
          >
            {t("Recent")}
          </Btn>
        </div>
      </div>
      {blocks.map((b) => (
        <div key={b.title}>
          <div className="fl-group">{b.title.toUpperCase()}</div>
          {b.entries.map(entry)}
        </div>
      ))}
      {shown.length === 0 && (
        <div className="empty-note">
          {filter === "favorites"
            ? t("Star filters you use often.")
            : filter === "recent"
              ? t("Filters you add will show up here.")
              : t("No matching filters.")}
        </div>
      )}
    </div>
  );
}

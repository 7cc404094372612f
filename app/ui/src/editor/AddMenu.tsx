// The add-filter menu: the catalogue by group, one click adds the filter to the stack.
import React from "react";
import { FILTER_CATALOG, FILTER_GROUPS } from "../engine";
import { t } from "../i18n";

export function AddMenu({ onAdd }: { onAdd: (effectId: string) => void }) {
  return (
    <div className="add-menu" role="menu">
      {FILTER_GROUPS.map((group) => {
        const entries = FILTER_CATALOG.filter((e) => e.group === group);
        if (entries.length === 0) return null;
        return (
          <div key={group}>
            <div className="add-group-title">{t(group).toUpperCase()}</div>
            {entries.map((e) => (
              <div
                key={e.id}
                className="add-item is-available"
                role="menuitem"
                data-effect={e.id}
                title={t(e.description)}
                onClick={() => onAdd(e.id)}
              >
                <span>{e.name}</span>
                <small>{t("ADD")}</small>
              </div>
            ))}
          </div>
        );
      })}
    </div>
  );
}

// The dust-removal card's tools: search, spot editing, clearing and the count.
import React from "react";
import { Btn, classNames } from "../../controls";
import { t } from "../../i18n";
import { storedSpots } from "./card-tools";
import type { Params } from "../guides";

export interface DustToolsProps {
  params: Params;
  searching: boolean;
  anySearch: boolean;
  editing: boolean;
  onFind: () => void;
  onEdit: () => void;
  onClear: () => void;
}

export function DustTools(p: DustToolsProps) {
  const n = storedSpots(p.params).length;
  return (
    <div className="card-tools dust-tools">
      <Btn
        className="tool-chip"
        disabled={p.anySearch}
        title={t("Look for dust on the original photo again (replaces the list)")}
        onClick={p.onFind}
      >
        {p.searching ? t("Looking…") : t("Find dust")}
      </Btn>
      <Btn
        className={classNames("tool-chip", p.editing && "is-active")}
        title={t(
          "Click a circle on the photo to remove that spot; click a missed speck to add it. Zoom in for small dust.",
        )}
        onClick={p.onEdit}
      >
        {p.editing ? t("Editing… (Esc)") : t("Edit spots")}
      </Btn>
      <Btn className="tool-chip" disabled={n === 0} title={t("Remove all spots")} onClick={p.onClear}>
        {t("Clear")}
      </Btn>
      <span className="tool-count">{t(n === 1 ? "{n} spot" : "{n} spots", { n })}</span>
    </div>
  );
}

// The water-reflection card's tools: the water line search and the hint on dragging it.
import React from "react";
import { Btn } from "../../controls";
import { t } from "../../i18n";

export function WaterTools({
  searching,
  anySearch,
  onFind,
}: {
  searching: boolean;
  anySearch: boolean;
  onFind: () => void;
}) {
  return (
    <div className="card-tools water-tools">
      <Btn
        className="tool-chip"
        disabled={anySearch}
        title={t("Let the app find the waterline again: where the photo below mirrors the photo above")}
        onClick={onFind}
      >
        {searching ? t("Looking…") : t("Find waterline")}
      </Btn>
      <span className="tool-hint">{t("Drag the line on the photo; the round handle tilts it")}</span>
    </div>
  );
}

// The face-area row of the skin filters: pick the face on the photo, or go back to the whole image.
import React from "react";
import { Btn, classNames } from "../../controls";
import { t } from "../../i18n";

export function AreaPickRow({
  area,
  picking,
  onPick,
  onWhole,
}: {
  area: boolean;
  picking: boolean;
  onPick: () => void;
  onWhole: () => void;
}) {
  return (
    <div className="card-tools area-pick">
      <Btn
        className={classNames("tool-chip", picking && "is-active")}
        title={t("Click the face on the photo to limit this filter to that area")}
        onClick={onPick}
      >
        {picking ? t("Click the photo…") : area ? t("Move point on image") : t("Pick face on image")}
      </Btn>
      {area && (
        <Btn className="tool-chip" title={t("Apply to the whole image again")} onClick={onWhole}>
          {t("Whole image")}
        </Btn>
      )}
    </div>
  );
}

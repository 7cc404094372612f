// The body-shape card's tools: the push brush, undo and clear of pushes, and the legs reset.
import React from "react";
import { Btn, classNames } from "../../controls";
import { t } from "../../i18n";
import { activePushes } from "./card-tools";
import { param } from "../guides";
import type { Params } from "../guides";

export interface PushToolsProps {
  params: Params;
  pushing: boolean;
  onPush: () => void;
  onUndo: () => void;
  onClear: () => void;
  onLegsAuto: () => void;
}

export function PushTools(p: PushToolsProps) {
  const n = activePushes(p.params).length;
  return (
    <div className="card-tools push-tools">
      <Btn
        className={classNames("tool-chip", p.pushing && "is-active")}
        title={t(
          "Push brush (like Liquify): drag on the photo to push it — e.g. pull in a waist or an arm. Brush size is set above.",
        )}
        onClick={p.onPush}
      >
        {p.pushing ? t("Pushing… (Esc)") : t("Push brush")}
      </Btn>
      <Btn className="tool-chip" disabled={n === 0} title={t("Undo the last push")} onClick={p.onUndo}>
        {t("Undo")}
      </Btn>
      <Btn className="tool-chip" disabled={n === 0} title={t("Remove all pushes")} onClick={p.onClear}>
        {t("Clear")}
      </Btn>
      {n > 0 && <span className="push-count">{t(n === 1 ? "{n} push" : "{n} pushes", { n })}</span>}
      {param(p.params, "legsTop", 0) > 0 && (
        <Btn
          className="tool-chip"
          title={t("Longer legs: let the app find where the legs start again (the lines on the photo)")}
          onClick={p.onLegsAuto}
        >
          {t("Legs: auto")}
        </Btn>
      )}
    </div>
  );
}

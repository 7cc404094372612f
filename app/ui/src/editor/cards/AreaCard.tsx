// The card of an AI area: where an AI tool's result goes, with the quick choices and the full
// Local Adjustments panel for the area.
import React from "react";
import { Btn, classNames, SliderControl } from "../../controls";
import { t } from "../../i18n";
import { param } from "../guides";
import { LocalAdjustments } from "./LocalAdjustments";
import type { LocalAdjustmentsProps } from "./LocalAdjustments";
import { anyToolOn, AREA_TITLES, areaChoiceActive, areaChoiceValues } from "./mask-keys";
import type { AreaChoice, AreaKind, AreaStep, Values } from "./mask-keys";

export interface AreaCardProps {
  kind: AreaKind;
  step: AreaStep;
  onClose: () => void;
  onParams: (values: Values) => void;
  onFocusChoice: () => void;
  panel: Omit<LocalAdjustmentsProps, "params" | "onParams">;
}

const CHOICES: ReadonlyArray<[AreaChoice, string, string]> = [
  ["whole", "Whole photo", "The whole photo, as before"],
  ["focus", "Subject in focus", "The sharp subject the camera focused on — a bird, a flower, a face"],
  ["background", "Blurred background", "Everything that is not in focus — the blurred background"],
];

export function AreaCard(p: AreaCardProps) {
  const on = anyToolOn(p.step.parameters);
  return (
    <div className="filter-card area-card" data-area={p.kind}>
      <div className="filter-title">
        <div className="filter-name area-title">
          <span className="area-name">{t("Where {tool} applies", { tool: t(AREA_TITLES[p.kind]) })}</span>
          <span className="area-note">{on ? t("part of the photo") : t("the whole photo")}</span>
        </div>
        <Btn className="mini-btn" title={t("Close (the area stays)")} onClick={p.onClose}>
          ×
        </Btn>
      </div>
      <div className="filter-body">
        <div className="area-text">
          {t(
            "Choose the part of the photo the AI result goes to. Changes show straight away — the AI does not run again.",
          )}
        </div>
        <div className="la-parts">
          {CHOICES.map(([choice, label, tip]) => (
            <Btn
              key={choice}
              className={classNames("choice", areaChoiceActive(p.step.parameters, choice) && "is-active")}
              title={t(tip)}
              onClick={() => {
                p.onParams(areaChoiceValues(choice));
                if (choice === "whole") p.panel.onMaskView(false);
                else p.onFocusChoice();
              }}
            >
              {t(label)}
            </Btn>
          ))}
        </div>
        <LocalAdjustments {...p.panel} params={p.step.parameters} onParams={p.onParams} />
        {on && (
          <SliderControl
            label={t("Outside the area")}
            value={param(p.step.parameters, "areaOutside", 0)}
            min={0}
            max={100}
            step={1}
            defaultValue={0}
            unit="%"
            onChange={(v) => p.onParams({ areaOutside: v })}
          />
        )}
      </div>
    </div>
  );
}

// The right-hand column of the editing screen: the histogram, the open AI area's card, the edit
// stack and the save-preset area, above the footer with Reset, Refresh, the watermark and the
// main button.
import React from "react";
import { Btn } from "../controls";
import { WatermarkButton } from "../dialogs";
import { t } from "../i18n";
import { EditStack } from "./EditStack";
import type { EditStackProps } from "./EditStack";
import { Histogram } from "./Histogram";
import type { HistogramProps } from "./Histogram";
import { SaveArea } from "./PresetDialogs";
import type { SaveAreaProps } from "./PresetDialogs";

// The button that saves or sends back the result, with its text of the moment.
export interface MainButton {
  disabled: boolean;
  title: string;
  text: string;
  onClick: () => void;
}

export interface AdjustPanelProps {
  histogram: HistogramProps;
  areaCard: React.ReactNode;
  stack: EditStackProps;
  saveArea: SaveAreaProps;
  rendering: boolean;
  // The watermark button: for photos that are not a host's job.
  watermark: boolean;
  main: MainButton;
  onReset: () => void;
  onRefresh: () => void;
}

export function AdjustPanel(p: AdjustPanelProps) {
  return (
    <div className="adjust">
      <div className="adjust-scroll">
        <Histogram {...p.histogram} />
        {p.areaCard}
        <EditStack {...p.stack} />
        <SaveArea {...p.saveArea} />
      </div>
      <div className="adjust-footer">
        <Btn className="btn-gray" title={t("Back to Natural Definition")} onClick={p.onReset}>
          {t("Reset")}
        </Btn>
        <Btn className="btn-gray" title={t("Re-read the document")} onClick={p.onRefresh}>
          {p.rendering ? t("Rendering…") : t("Refresh")}
        </Btn>
        {p.watermark && <WatermarkButton />}
        <Btn className="btn-save" disabled={p.main.disabled} title={p.main.title} onClick={p.main.onClick}>
          {p.main.text}
        </Btn>
      </div>
    </div>
  );
}

// What the stage needs from the editing screen: the preview and the view modes, the sharp region
// over a zoomed view, and the picks, strokes and guides of the cards' on-photo tools and of the
// colour pick.
import React from "react";
import { t } from "../../i18n";
import type { PreviewResult } from "../../render";
import type { useCardTools } from "../cards/use-card-tools";
import { GuideLayer } from "../GuideLayer";
import type { PreviewProps } from "../Preview";
import { viewportChanged } from "../view-math";
import type { Rect } from "../view-math";
import type { useColorPick } from "./use-color-pick";
import type { useViewState } from "./use-view-state";

export function stageProps(input: {
  preview: PreviewResult | null;
  view: ReturnType<typeof useViewState>;
  rendering: boolean;
  layoutKey: string;
  setViewport: React.Dispatch<React.SetStateAction<Rect | null>>;
  region: PreviewProps["region"];
  tools: ReturnType<typeof useCardTools>;
  colorPick: ReturnType<typeof useColorPick>;
}): PreviewProps {
  const {
    preview,
    view: { zoom, fill, compare },
    tools,
    colorPick,
  } = input;
  const colorPicking = colorPick.pickStep !== null;
  return {
    originalUrl: preview?.originalUrl,
    processed: preview?.processed,
    imageWidth: preview?.width,
    imageHeight: preview?.height,
    sourceWidth: preview?.sourceWidth,
    bypassed: input.view.bypass,
    mode: compare,
    rendering: input.rendering,
    zoom: 100,
    actualZoom: zoom !== null && !fill && compare !== "side" ? zoom / 100 : undefined,
    fill,
    layoutKey: input.layoutKey,
    onFitPercent: input.view.setFitPercent,
    onViewport: (r) => input.setViewport((old) => (viewportChanged(old, r) ? r : old)),
    region: input.region,
    picking: colorPicking || tools.picking,
    onPick: (x, y) => {
      if (!tools.onPick(x, y)) void colorPick.pickAt(x, y);
    },
    precisePick: colorPicking || tools.precise,
    pickHint: tools.hint,
    onCancelPick: () => {
      tools.escape();
      colorPick.endPick();
    },
    marker: tools.marker,
    stroking: tools.strokes !== null,
    strokeRadius: tools.strokes?.radius,
    onStroke: tools.onStroke,
    overlay: (
      <GuideLayer
        guide={tools.guide}
        circles={tools.circles}
        onDrag={tools.onGuideDrag}
        onHide={() => input.view.setHideGuides(true)}
      />
    ),
    emptyText: t("Open a photo (Ctrl+O) or drop a JPEG, TIFF or PNG here."),
  };
}

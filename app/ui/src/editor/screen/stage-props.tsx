// What the stage needs from the editing screen: the preview and the view modes, the sharp region
// over a zoomed view, and the picks, strokes and guides of the cards' on-photo tools and of the
// colour pick.
import React from "react";
import { t } from "../../i18n";
import type { useCardTools } from "../cards/use-card-tools";
import { GuideLayer } from "../GuideLayer";
import type { PreviewProps } from "../Preview";
import type { ScreenActions } from "./screen-actions";
import { pickColorAt } from "./use-color-pick";

export function stageProps(input: {
  actions: ScreenActions;
  layoutKey: string;
  region: PreviewProps["region"];
  tools: ReturnType<typeof useCardTools>;
}): PreviewProps {
  const { actions, tools } = input;
  const { preview, rendering, reading, view } = actions.store.get();
  const { zoom, fill, compare } = view;
  return {
    originalUrl: preview?.originalUrl,
    processed: preview?.processed,
    imageWidth: preview?.width,
    imageHeight: preview?.height,
    sourceWidth: preview?.sourceWidth,
    bypassed: view.bypass,
    mode: compare,
    rendering: rendering || reading,
    zoom: 100,
    actualZoom: zoom !== null && !fill && compare !== "side" ? zoom / 100 : undefined,
    fill,
    layoutKey: input.layoutKey,
    onFitPercent: (fitPercent) => void actions.dispatch("fitPercent", fitPercent),
    onViewport: (r) => void actions.dispatch("viewport", r),
    region: input.region,
    picking: tools.picking,
    onPick: (x, y) => {
      if (!tools.onPick(x, y)) void pickColorAt(actions, x, y);
    },
    precisePick: tools.precise,
    pickHint: tools.hint,
    onCancelPick: () => void actions.dispatch("endPicks"),
    marker: tools.marker,
    stroking: tools.strokes !== null,
    strokeRadius: tools.strokes?.radius,
    onStroke: tools.onStroke,
    overlay: (
      <GuideLayer
        guide={tools.guide}
        circles={tools.circles}
        onDrag={tools.onGuideDrag}
        onHide={() => void actions.dispatch("hideGuides")}
      />
    ),
    emptyText: t("Open a photo (Ctrl+O) or drop a JPEG, TIFF or PNG here."),
  };
}

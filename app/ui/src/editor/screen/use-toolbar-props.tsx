// What the toolbar needs from the editing screen: the view modes and their buttons, undo and redo,
// Open, Batch and the AI tool buttons. The toolbar is memoised: its callbacks, undo and redo and the
// AI tool buttons keep their identity while nothing they show changes.
import React, { useMemo } from "react";
import { useStableHandlers } from "../../controls";
import { RestoreButton } from "../../tools/RestoreButton";
import type { Status } from "../StatusBar";
import type { ToolbarProps } from "../Toolbar";
import type { EditHistoryControls } from "../use-edit-history";
import type { useViewState } from "./use-view-state";

export function useToolbarProps(input: {
  view: ReturnType<typeof useViewState>;
  history: EditHistoryControls;
  onOpen: () => void;
  onBatch: () => void;
  setStatus: (status: Status) => void;
}): ToolbarProps {
  const { view, history, setStatus } = input;
  const { compare, zoom, fill, fitPercent, bypass, hideGuides, live, focus, setZoom, setFill } = view;
  const handlers = useStableHandlers({
    onCompare: view.setCompare,
    onFit: () => {
      setZoom(null);
      setFill(false);
    },
    onFill: () => {
      setZoom(null);
      setFill(true);
    },
    onZoom: (z: number) => {
      setFill(false);
      setZoom(z);
    },
    onZoomStep: view.zoomStep,
    onBypass: () => view.setBypass(!bypass),
    onGuides: () => view.setHideGuides(!hideGuides),
    onLive: () => view.setLive(!live),
    onFocus: () => view.setFocus(!focus),
    onOpen: input.onOpen,
    onBatch: input.onBatch,
  });
  const historySteps = useStableHandlers({ undo: history.undo, redo: history.redo });
  const historyButtons = useMemo(
    () => ({ canUndo: history.canUndo, canRedo: history.canRedo, ...historySteps }),
    [history.canUndo, history.canRedo, historySteps],
  );
  const aiTools = useMemo(
    () =>
      (["denoise", "detail", "sharpen"] as const).map((kind) => (
        <RestoreButton
          key={kind}
          kind={kind}
          onStatus={(text, tone, compose) => setStatus({ text, tone, raw: true, compose })}
        />
      )),
    [setStatus],
  );
  return {
    compare,
    zoom,
    fill,
    fitPercent,
    stageReported: fitPercent > 0,
    bypass,
    hideGuides,
    live,
    focus,
    history: historyButtons,
    aiTools,
    ...handlers,
  };
}

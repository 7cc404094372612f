// What the toolbar needs from the editing screen: the view modes and their buttons, undo and redo,
// Open, Batch and the AI tool buttons. Every button runs an action of the screen's table and is
// enabled when that action is. The toolbar is memoised: its callbacks, undo and redo, the enabled
// states and the AI tool buttons keep their identity while nothing they show changes.
import React, { useMemo } from "react";
import { RestoreButton } from "../../tools/RestoreButton";
import type { Status } from "../StatusBar";
import type { ToolbarEnabled, ToolbarProps } from "../Toolbar";
import type { CompareMode } from "../view-math";
import type { ScreenActions } from "./screen-actions";
import type { ViewState } from "./screen-store";

export function useToolbarProps(input: {
  view: ViewState;
  canUndo: boolean;
  canRedo: boolean;
  actions: ScreenActions;
  setStatus: (status: Status) => void;
}): ToolbarProps {
  const { view, canUndo, canRedo, actions, setStatus } = input;
  const { compare, zoom, fill, fitPercent, bypass, hideGuides, live, focus } = view;
  const handlers = useMemo(() => {
    const { dispatch } = actions;
    return {
      onCompare: (mode: CompareMode) => void dispatch("compare", mode),
      onFit: () => void dispatch("fit"),
      onFill: () => void dispatch("fill"),
      onZoom: (z: number) => void dispatch("zoom", z),
      onZoomIn: () => void dispatch("zoomIn"),
      onZoomOut: () => void dispatch("zoomOut"),
      onBypass: () => void dispatch("toggleBypass"),
      onGuides: () => void dispatch("toggleGuides"),
      onLive: () => void dispatch("toggleLive"),
      onFocus: () => void dispatch("toggleFocus"),
      onOpen: () => void dispatch("open"),
      onBatch: () => void dispatch("batch"),
      undo: () => void dispatch("undo"),
      redo: () => void dispatch("redo"),
    };
  }, [actions]);
  const { undo, redo, ...buttons } = handlers;
  const historyButtons = useMemo(() => ({ canUndo, canRedo, undo, redo }), [canUndo, canRedo, undo, redo]);
  const { enabled: isEnabled } = actions;
  const [fillOn, zoomOn, inOn, outOn] = [
    isEnabled("fill"),
    isEnabled("zoom"),
    isEnabled("zoomIn"),
    isEnabled("zoomOut"),
  ];
  const enabled = useMemo<ToolbarEnabled>(
    () => ({ fill: fillOn, zoom: zoomOn, zoomIn: inOn, zoomOut: outOn }),
    [fillOn, zoomOn, inOn, outOn],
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
    enabled,
    history: historyButtons,
    aiTools,
    ...buttons,
  };
}

// What the toolbar needs from the editing screen: the view modes, undo and redo, the actions of the
// screen's table with whether each may run now, and the AI tool buttons. The toolbar is memoised:
// undo and redo, the enabled states and the AI tool buttons keep their identity while nothing
// they show changes.
import React, { useMemo } from "react";
import { RestoreButton } from "../../tools/RestoreButton";
import type { Status } from "../StatusBar";
import type { ToolbarProps } from "../Toolbar";
import { enabledActions } from "./screen-actions";
import type { ActionName, ScreenActions } from "./screen-actions";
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
  const history = useMemo(() => ({ canUndo, canRedo }), [canUndo, canRedo]);
  // The actions that may not run now, as one text, so that the states change identity only when
  // one of them does.
  const now = enabledActions(actions.enabled);
  const disabled = (Object.keys(now) as ActionName[]).filter((name) => !now[name]).join(" ");
  const enabled = useMemo(() => {
    const off = new Set(disabled.split(" "));
    return enabledActions((name) => !off.has(name));
  }, [disabled]);
  const aiTools = useMemo(
    () =>
      (["denoise", "detail", "sharpen"] as const).map((kind) => (
        <RestoreButton
          key={kind}
          kind={kind}
          onStatus={(text, tone, compose) => setStatus({ text, tone, compose })}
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
    run: actions.dispatch,
    enabled,
    history,
    aiTools,
  };
}

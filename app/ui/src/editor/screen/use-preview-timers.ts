// The preview's timers. Live preview: a quick render 30 ms after a change of the edit, a full one
// after 300 ms. The timers start at the change itself when it comes through the stack (the screen
// update that shows the new values then runs while the quick timer waits); other changes of the
// previewed edit (mask view, undo) start them when the screen shows them. Layout changes render
// 160 ms later.
import { useCallback, useEffect, useRef } from "react";
import { isAreaStepId } from "../cards/mask-keys";
import { keepFramesWarm } from "../render-loop";
import type { Step } from "../stack";

export const QUICK_PREVIEW_MS = 30;
export const FULL_PREVIEW_MS = 300;
export const LAYOUT_PREVIEW_MS = 160;

// What the live preview shows of an edit: the steps' effects, switches, opacities and values, the
// viewed mask and, when that is an AI area's, the area's values.
export function liveKey(
  steps: readonly Step[],
  view: string | null,
  areaParams: (id: string) => unknown,
): string {
  return (
    JSON.stringify(steps.map((s) => [s.effectId, s.enabled, s.opacity, s.parameters])) +
    "|" +
    view +
    "|" +
    (view !== null && isAreaStepId(view) ? JSON.stringify(areaParams(view)) : "")
  );
}

// `requestIfOpen(fresh, quick)` asks for a render when a photo is open. `showPending` is called
// when the live timers start, `dropPending` when live preview is switched off before the quick
// render was asked for. Answers `scheduleLive`, which starts the live timers for an edit with the
// given live key unless that edit is already scheduled.
export function usePreviewTimers(options: {
  stepsKey: string;
  live: boolean;
  layoutKey: string;
  requestIfOpen: (fresh?: boolean, quick?: boolean) => void;
  showPending: () => void;
  dropPending: () => void;
}): (key: string) => void {
  const { stepsKey, live, layoutKey } = options;
  // The timers call the latest of the screen's callbacks.
  const pendingHooks = useRef(options);
  pendingHooks.current = options;
  const liveTimers = useRef<{
    key: string;
    changed: boolean;
    quick: number;
    full: number;
    quickDue: boolean;
  }>({ key: stepsKey, changed: false, quick: 0, full: 0, quickDue: false });
  const cancelLive = useCallback(() => {
    window.clearTimeout(liveTimers.current.quick);
    window.clearTimeout(liveTimers.current.full);
    const due = liveTimers.current.quickDue;
    liveTimers.current.quickDue = false;
    return due;
  }, []);
  const scheduleLive = useCallback(
    (key: string, force = false) => {
      const timers = liveTimers.current;
      if (key === timers.key && !force) return;
      cancelLive();
      timers.key = key;
      timers.changed = true;
      keepFramesWarm();
      timers.quickDue = true;
      timers.quick = window.setTimeout(() => {
        timers.quickDue = false;
        pendingHooks.current.requestIfOpen(false, true);
      }, QUICK_PREVIEW_MS);
      timers.full = window.setTimeout(
        () => pendingHooks.current.requestIfOpen(false, false),
        FULL_PREVIEW_MS,
      );
      pendingHooks.current.showPending();
    },
    [cancelLive],
  );
  const liveWas = useRef(live);
  useEffect(() => {
    const turnedOn = live && !liveWas.current;
    liveWas.current = live;
    if (!live) {
      if (cancelLive()) pendingHooks.current.dropPending();
    } else scheduleLive(stepsKey, turnedOn && liveTimers.current.changed);
  }, [stepsKey, live, cancelLive, scheduleLive]);
  useEffect(
    () => () => {
      cancelLive();
    },
    [cancelLive],
  );

  const firstLayout = useRef(layoutKey);
  useEffect(() => {
    if (layoutKey === firstLayout.current) return undefined;
    firstLayout.current = "";
    const later = setTimeout(() => pendingHooks.current.requestIfOpen(), LAYOUT_PREVIEW_MS);
    return () => clearTimeout(later);
  }, [layoutKey]);

  return (key) => scheduleLive(key);
}

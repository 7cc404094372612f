// While the saving card covers the editing screen, the card alone takes input. Every other part of
// the screen is inert (no clicks, no focus, out of the Tab order), a control that had the focus
// loses it, and a key aimed anywhere but the card is taken at the window, before the screen's
// controls and the page's key handlers hear it; the key table itself runs nothing while covered
// (`ScreenActions.key`). The window's own requests come through here too: a dropped file opens
// nothing, and a close request waits for the save to end (the store's events `dropped` and
// `closeRequested`). Whether the screen is covered is the store's `screenCovered`, for all of them;
// a close request also waits for a batch run (the store's `writeRunning`).
import { useEffect, useLayoutEffect, useRef } from "react";
import type { RefObject } from "react";
import type { WindowGuard } from "../../start/entry";
import type { ScreenActions } from "./screen-actions";
import { screenCovered } from "./screen-store";

// Marks the cover: the one part of the screen that keeps its input while it is shown.
export const COVER_ATTRIBUTE = "data-screen-cover";

const inCover = (target: EventTarget | null) =>
  typeof (target as Element | null)?.closest === "function" &&
  (target as Element).closest(`[${COVER_ATTRIBUTE}]`) !== null;

// The window's requests: the guard the page start hands them to, and how a dropped file opens.
export interface WindowRequests {
  guard: WindowGuard;
  open: (path: string) => void;
}

// `screen`: the element whose children are the screen's parts and its covers.
export function useScreenCover(
  actions: ScreenActions,
  screen: RefObject<HTMLElement>,
  requests: WindowRequests,
): void {
  const { guard } = requests;
  const open = useRef(requests.open);
  open.current = requests.open;
  useEffect(() => {
    guard.close = () => void actions.event("closeRequested");
    guard.drop = (path) => {
      if (actions.event("dropped")) open.current(path);
    };
    return () => {
      delete guard.close;
      delete guard.drop;
    };
  }, [actions, guard]);

  useEffect(() => {
    const guard = (e: KeyboardEvent) => {
      if (!screenCovered(actions.store.get()) || inCover(e.target)) return;
      e.preventDefault();
      e.stopPropagation();
    };
    window.addEventListener("keydown", guard, true);
    return () => window.removeEventListener("keydown", guard, true);
  }, [actions]);

  // After every drawing of the screen, so that a part drawn while covered is inert too.
  useLayoutEffect(() => {
    const root = screen.current;
    if (!root) return;
    const covered = screenCovered(actions.store.get());
    for (const part of Array.from(root.children)) {
      if (covered && !part.hasAttribute(COVER_ATTRIBUTE)) part.setAttribute("inert", "");
      else part.removeAttribute("inert");
    }
    const focused = document.activeElement as HTMLElement | null;
    if (covered && focused && root.contains(focused) && !inCover(focused)) focused.blur();
  });
}

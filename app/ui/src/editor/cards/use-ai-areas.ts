// The AI area steps of the screen, kept in its store: created when the AI tool panel asks for an
// area, forgotten when another photo opens, and sent to the back end after each change.
import { useEffect, useMemo, useRef } from "react";
import { aiRestoreArea, DOCUMENT_EVENT, RERENDER_EVENT } from "../../bridge";
import { AREA_EVENT, AREA_SET_EVENT, RESTORE_EVENT } from "../../tools/restore-text";
import { AreaSync } from "./area-sync";
import type { ScreenActions } from "../screen/screen-actions";
import { areaOf } from "../screen/screen-store";
import { AREA_KINDS } from "./mask-keys";
import type { AreaKind, AreaStep, Values } from "./mask-keys";

export interface AiAreas {
  areas: Partial<Record<AreaKind, AreaStep>>;
  openKind: AreaKind | null;
  busy: boolean;
  setOpenKind: (kind: AreaKind | null) => void;
  setParams: (id: string, values: Values) => void;
  byId: (id: string) => AreaStep | null;
}

export function useAiAreas(screen: ScreenActions): AiAreas {
  const { store, dispatch } = screen;
  const { areas, openArea, areasBusy } = store.get();
  const sync = useMemo(
    () =>
      new AreaSync({
        areas: () => store.get().areas,
        send: (kind, area) => aiRestoreArea(kind, area),
        onBusy: (busy) => void dispatch("areasBusy", busy),
        onError: (text) => void dispatch("showStatus", { text, tone: "error" }),
        onSent: () => {
          window.dispatchEvent(new CustomEvent(RERENDER_EVENT));
          window.dispatchEvent(new CustomEvent(AREA_SET_EVENT));
        },
        setTimer: (run, ms) => setTimeout(run, ms),
        clearTimer: (timer) => clearTimeout(timer as ReturnType<typeof setTimeout>),
      }),
    [store, dispatch],
  );

  const first = useRef(true);
  useEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    sync.changed();
  }, [areas, sync]);

  useEffect(() => {
    // The AI tool panel asks for an area: its step is made (once) and its card opened and selected.
    const onArea = (e: Event) => {
      const kind = (e as CustomEvent).detail as AreaKind;
      if ((AREA_KINDS as readonly string[]).includes(kind)) dispatch("requestArea", kind);
    };
    const onDocument = () => {
      dispatch("forgetAreas");
      sync.forget();
    };
    const onRestore = () => {
      sync.forget();
      sync.changed();
    };
    window.addEventListener(AREA_EVENT, onArea);
    window.addEventListener(DOCUMENT_EVENT, onDocument);
    window.addEventListener(RESTORE_EVENT, onRestore);
    return () => {
      window.removeEventListener(AREA_EVENT, onArea);
      window.removeEventListener(DOCUMENT_EVENT, onDocument);
      window.removeEventListener(RESTORE_EVENT, onRestore);
    };
  }, [dispatch, sync]);

  return {
    areas,
    openKind: openArea,
    busy: areasBusy,
    setOpenKind: (kind) => void dispatch("openArea", kind),
    setParams: (id, values) => void dispatch("areaParams", { id, values }),
    byId: (id) => areaOf(store.get(), id),
  };
}

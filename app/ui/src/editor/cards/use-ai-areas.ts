// The AI area steps of the screen: created when the AI tool panel asks for an area, forgotten
// when another photo opens, and sent to the back end after each change.
import { useEffect, useMemo, useRef, useState } from "react";
import { aiRestoreArea, DOCUMENT_EVENT, RERENDER_EVENT } from "../../bridge";
import { AREA_EVENT, AREA_SET_EVENT, RESTORE_EVENT } from "../../tools/restore-text";
import { AreaSync } from "./area-sync";
import { AREA_KINDS, areaKindOf, areaStepId, isAreaStepId, newAreaStep } from "./mask-keys";
import type { AreaKind, AreaStep, Values } from "./mask-keys";

export interface AiAreas {
  areas: Partial<Record<AreaKind, AreaStep>>;
  openKind: AreaKind | null;
  busy: boolean;
  setOpenKind: (kind: AreaKind | null) => void;
  setParams: (id: string, values: Values) => void;
  byId: (id: string) => AreaStep | null;
}

export function useAiAreas(onError: (text: string) => void, onOpen: (id: string) => void): AiAreas {
  const [areas, setAreas] = useState<Partial<Record<AreaKind, AreaStep>>>({});
  const [openKind, setOpenKind] = useState<AreaKind | null>(null);
  const [busy, setBusy] = useState(false);
  const areasRef = useRef(areas);
  areasRef.current = areas;
  const hooks = useRef({ onError, onOpen });
  hooks.current = { onError, onOpen };

  const sync = useMemo(
    () =>
      new AreaSync({
        areas: () => areasRef.current,
        send: (kind, area) => aiRestoreArea(kind, area),
        onBusy: setBusy,
        onError: (text) => hooks.current.onError(text),
        onSent: () => {
          window.dispatchEvent(new CustomEvent(RERENDER_EVENT));
          window.dispatchEvent(new CustomEvent(AREA_SET_EVENT));
        },
        setTimer: (run, ms) => setTimeout(run, ms),
        clearTimer: (timer) => clearTimeout(timer as ReturnType<typeof setTimeout>),
      }),
    [],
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
    const onArea = (e: Event) => {
      const kind = (e as CustomEvent).detail as AreaKind;
      if (!(AREA_KINDS as readonly string[]).includes(kind)) return;
      const next = areasRef.current[kind]
        ? areasRef.current
        : { ...areasRef.current, [kind]: newAreaStep(kind) };
      areasRef.current = next;
      setAreas(next);
      setOpenKind(kind);
      hooks.current.onOpen(areaStepId(kind));
    };
    const onDocument = () => {
      areasRef.current = {};
      setAreas({});
      setOpenKind(null);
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
  }, [sync]);

  return {
    areas,
    openKind,
    busy,
    setOpenKind,
    setParams: (id, values) => {
      const kind = areaKindOf(id);
      const step = areasRef.current[kind];
      if (!step) return;
      const next = {
        ...areasRef.current,
        [kind]: { ...step, parameters: { ...step.parameters, ...values } },
      };
      areasRef.current = next;
      setAreas(next);
    },
    byId: (id) => (isAreaStepId(id) ? (areasRef.current[areaKindOf(id)] ?? null) : null),
  };
}

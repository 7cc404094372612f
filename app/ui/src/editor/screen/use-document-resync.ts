// A newly opened photo, or one opened elsewhere, renders fresh: on the document event, when the
// window gains focus or becomes visible, and when the pointer enters the screen (the answered
// `resync("hover")`). The rerender event (the photo's pixels changed behind the page) renders
// fresh as well, after `onRerender`.
import { useEffect, useMemo, useRef } from "react";
import { DOCUMENT_EVENT, getActiveDocumentId, RERENDER_EVENT } from "../../bridge";

export function useDocumentResync(options: {
  // The document the preview shows, null before the first one.
  shownDocument: () => number | null;
  renderFresh: () => void;
  onRerender: () => void;
}): (reason: string) => void {
  // The listeners stay for the screen's life and call the latest callbacks.
  const hooks = useRef(options);
  hooks.current = options;
  const resync = useMemo(
    () => (reason: string) => {
      const id = getActiveDocumentId();
      if (id === hooks.current.shownDocument()) return;
      console.info("[Lumaquill] re-sync (" + reason + ") document " + id);
      hooks.current.renderFresh();
    },
    [],
  );
  useEffect(() => {
    const onDocument = () => resync("document");
    const onFocus = () => resync("focus");
    const onVisible = () => {
      if (document.visibilityState === "visible") resync("visible");
    };
    const onRerender = () => {
      hooks.current.onRerender();
      hooks.current.renderFresh();
    };
    window.addEventListener(DOCUMENT_EVENT, onDocument);
    window.addEventListener("focus", onFocus);
    document.addEventListener("visibilitychange", onVisible);
    window.addEventListener(RERENDER_EVENT, onRerender);
    return () => {
      window.removeEventListener(DOCUMENT_EVENT, onDocument);
      window.removeEventListener("focus", onFocus);
      document.removeEventListener("visibilitychange", onVisible);
      window.removeEventListener(RERENDER_EVENT, onRerender);
    };
  }, [resync]);
  return resync;
}

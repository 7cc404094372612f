// Progress of a running save: its progress texts (event "orvantis:progress") go to the screen's
// store, and the whole seconds since the save began are counted every 500 ms while it runs.
import { useEffect, useState } from "react";
import { PROGRESS_EVENT } from "../../bridge";
import type { ScreenActions } from "./screen-actions";

// The seconds the running save has taken: 0 from the screen update in which it begins, never the
// count of the save before.
export function useSaveProgress(screen: ScreenActions, running: boolean): number {
  // The count and whether it belongs to a running save; a save that begins or ends starts it
  // again at 0 in the same screen update.
  const [count, setCount] = useState({ running, seconds: 0 });
  if (count.running !== running) setCount({ running, seconds: 0 });
  useEffect(() => {
    const onProgress = (e: Event) =>
      void screen.event("saveProgress", String((e as CustomEvent).detail ?? ""));
    window.addEventListener(PROGRESS_EVENT, onProgress);
    return () => window.removeEventListener(PROGRESS_EVENT, onProgress);
  }, [screen]);
  useEffect(() => {
    if (!running) return undefined;
    const began = Date.now();
    const tick = setInterval(
      () => setCount({ running: true, seconds: Math.floor((Date.now() - began) / 1000) }),
      500,
    );
    return () => clearInterval(tick);
  }, [running]);
  return count.seconds;
}

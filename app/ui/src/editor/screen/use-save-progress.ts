// Progress of a running save: its progress texts (event "orvantis:progress") go to the screen's
// store, and the whole seconds since the save began are counted every 500 ms while it runs.
import { useEffect, useState } from "react";
import { PROGRESS_EVENT } from "../../bridge";
import type { ScreenActions } from "./screen-actions";

// The seconds the running save has taken.
export function useSaveProgress(screen: ScreenActions, running: boolean): number {
  const [seconds, setSeconds] = useState(0);
  useEffect(() => {
    const onProgress = (e: Event) =>
      void screen.event("saveProgress", String((e as CustomEvent).detail ?? ""));
    window.addEventListener(PROGRESS_EVENT, onProgress);
    return () => window.removeEventListener(PROGRESS_EVENT, onProgress);
  }, [screen]);
  useEffect(() => {
    if (!running) return undefined;
    const began = Date.now();
    setSeconds(0);
    const tick = setInterval(() => setSeconds(Math.floor((Date.now() - began) / 1000)), 500);
    return () => clearInterval(tick);
  }, [running]);
  return seconds;
}

// Progress of a running save: the latest progress text (event "orvantis:progress") and the whole
// seconds since the save began, counted every 500 ms while `applying`.
import { useEffect, useState } from "react";
import { PROGRESS_EVENT } from "../../bridge";

export function useSaveProgress(applying: boolean) {
  const [progressText, setProgressText] = useState("");
  const [seconds, setSeconds] = useState(0);
  useEffect(() => {
    const onProgress = (e: Event) => setProgressText(String((e as CustomEvent).detail ?? ""));
    window.addEventListener(PROGRESS_EVENT, onProgress);
    return () => window.removeEventListener(PROGRESS_EVENT, onProgress);
  }, []);
  useEffect(() => {
    if (!applying) return undefined;
    const began = Date.now();
    setSeconds(0);
    const tick = setInterval(() => setSeconds(Math.floor((Date.now() - began) / 1000)), 500);
    return () => clearInterval(tick);
  }, [applying]);
  return { progressText, seconds, clearProgress: () => setProgressText("") };
}

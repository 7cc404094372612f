// Callbacks that keep their identity for the life of a component but always call the latest
// version given, so that memoised children are not drawn again just because a parent re-rendered.
import { useRef } from "react";

type Handlers = Record<string, (...args: never[]) => unknown>;

export function useStableHandlers<T extends Handlers>(handlers: T): T {
  const latest = useRef(handlers);
  latest.current = handlers;
  const stable = useRef<T | null>(null);
  if (stable.current === null) {
    const out: Record<string, unknown> = {};
    for (const key of Object.keys(handlers)) {
      out[key] = (...args: never[]) => (latest.current[key] as (...a: never[]) => unknown)(...args);
    }
    stable.current = out as T;
  }
  return stable.current;
}

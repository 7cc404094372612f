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

// One callback per key (a parameter's name, a row's id), each keeping its identity for the life of
// the component and calling the latest `handler` given with its key: rows of memoised controls
// drawn from a list of keys are then drawn again only when their own values change.
export function useKeyedHandler<A extends unknown[]>(handler: (key: string, ...args: A) => void): (key: string) => (...args: A) => void {
  const latest = useRef(handler);
  latest.current = handler;
  const made = useRef<Map<string, (...args: A) => void> | null>(null);
  if (made.current === null) made.current = new Map();
  const byKey = made.current;
  return (key) => {
    let callback = byKey.get(key);
    if (!callback) {
      callback = (...args: A) => latest.current(key, ...args);
      byKey.set(key, callback);
    }
    return callback;
  };
}

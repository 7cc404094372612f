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
export function useKeyedHandler<A extends unknown[]>(
  handler: (key: string, ...args: A) => void,
): (key: string) => (...args: A) => void {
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

// Values kept per key (a step's id) while their inputs stay the same: `keep(key, inputs, make)`
// answers the value made for equal inputs (compared one by one, by identity) the last time, or
// makes a new one. Objects and elements built per row then keep their identity, so that a
// memoised row is drawn again only when its own inputs change. A key that the last two drawings
// did not ask for (a removed step's) is let go.
export function useKeyedMemo<T>(): (key: string, inputs: readonly unknown[], make: () => T) => T {
  type Entry = { inputs: readonly unknown[]; value: T; drawing: number };
  const kept = useRef<{ byKey: Map<string, Entry>; drawing: number } | null>(null);
  if (kept.current === null) kept.current = { byKey: new Map(), drawing: 0 };
  const state = kept.current;
  const drawing = ++state.drawing;
  for (const [key, entry] of state.byKey) if (entry.drawing < drawing - 2) state.byKey.delete(key);
  return (key, inputs, make) => {
    const last = state.byKey.get(key);
    if (
      last &&
      last.inputs.length === inputs.length &&
      last.inputs.every((v, i) => Object.is(v, inputs[i]))
    ) {
      last.drawing = drawing;
      return last.value;
    }
    const value = make();
    state.byKey.set(key, { inputs, value, drawing });
    return value;
  };
}

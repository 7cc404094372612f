// A view setting kept in local storage as JSON: read once through a validator (anything
// unexpected reads as the default), written on every change; storage failures are ignored.
import { useCallback, useState } from "react";
import { readStored, writeStored } from "../start/storage";

export function readPersistent<T>(key: string, fallback: T, valid: (v: unknown) => v is T): T {
  const text = readStored(key);
  if (text === null) return fallback;
  try {
    const value: unknown = JSON.parse(text);
    return valid(value) ? value : fallback;
  } catch {
    return fallback;
  }
}

export function usePersistentState<T>(
  key: string,
  fallback: T,
  valid: (v: unknown) => v is T,
): [T, (v: T) => void] {
  const [value, setValue] = useState<T>(() => readPersistent(key, fallback, valid));
  const set = useCallback(
    (v: T) => {
      setValue(v);
      writeStored(key, JSON.stringify(v));
    },
    [key],
  );
  return [value, set];
}

// Small lists and settings the page keeps in local storage: favourite presets, recently used
// presets and filters, and dialog settings that outlive the dialog.
import { useEffect, useState } from "react";
import { readStored, writeStored } from "../start/storage";
import { RECENT_LIMIT } from "./model";

export const FAVORITES_KEY = "orvantis.favorites.v1";
export const RECENT_KEY = "orvantis.recent.v1";
export const RECENT_FILTERS_KEY = "orvantis.recentFilters.v1";

// The stored value of a key, or undefined when it is missing or not JSON.
export function readStoredJson(key: string): unknown {
  const text = readStored(key);
  if (text === null) return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

function loadList(key: string): string[] | null {
  const value = readStoredJson(key);
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : null;
}

const storeList = (key: string, list: readonly string[]) => writeStored(key, JSON.stringify(list));

export function loadFavorites(defaults: readonly string[]): string[] {
  return loadList(FAVORITES_KEY) ?? [...defaults];
}

export function saveFavorites(ids: readonly string[]): void {
  storeList(FAVORITES_KEY, ids);
}

const front = (list: readonly string[], id: string, limit: number) =>
  [id, ...list.filter((x) => x !== id)].slice(0, limit);

export function loadRecent(): string[] {
  return loadList(RECENT_KEY) ?? [];
}

export function withRecent(list: readonly string[], id: string, limit = RECENT_LIMIT): string[] {
  const next = front(list, id, limit);
  storeList(RECENT_KEY, next);
  return next;
}

export function loadRecentFilters(): string[] {
  return loadList(RECENT_FILTERS_KEY) ?? [];
}

export function withRecentFilter(list: readonly string[], effectId: string, limit = RECENT_LIMIT): string[] {
  const next = front(list, effectId, limit);
  storeList(RECENT_FILTERS_KEY, next);
  return next;
}

export function usePersistentState<T>(key: string, sanitize: (value: unknown) => T): [T, (value: T) => void] {
  const [value, setValue] = useState<T>(() => sanitize(readStoredJson(key)));
  useEffect(() => {
    const text = JSON.stringify(value);
    if (text !== undefined) writeStored(key, text);
  }, [key, value]);
  return [value, setValue];
}

export const oneOf =
  <T>(allowed: readonly T[], fallback: T) =>
  (value: unknown): T =>
    allowed.includes(value as T) ? (value as T) : fallback;
export const anyString =
  (fallback = "") =>
  (value: unknown): string =>
    typeof value === "string" ? value : fallback;
export const anyBool =
  (fallback: boolean) =>
  (value: unknown): boolean =>
    typeof value === "boolean" ? value : fallback;

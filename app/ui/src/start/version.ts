// The version the page shows, and the rules of the new-version notice.
import { readStored, writeStored } from "./storage";

export const APP_VERSION = "0.1.163";
export const UPDATE_DISMISSED_KEY = "lumaquill.updateDismissed";

// "1.2.3" or "v1.2.3" (spaces around are ignored) as three numbers; null for anything else.
export function parseVersion(text: unknown): [number, number, number] | null {
  if (typeof text !== "string") return null;
  const m = /^v?(\d+)\.(\d+)\.(\d+)$/.exec(text.trim());
  return m ? [Number(m[1]), Number(m[2]), Number(m[3])] : null;
}

function isNewer(a: [number, number, number], b: [number, number, number]): boolean {
  for (let i = 0; i < 3; i++) if (a[i] !== b[i]) return a[i] > b[i];
  return false;
}

export interface UpdateInfo {
  version: string;
  [key: string]: unknown;
}

export function shouldNotify(info: UpdateInfo | null | undefined, current: string): boolean {
  if (!info) return false;
  const offered = parseVersion(info.version),
    running = parseVersion(current);
  if (!offered || !running || !isNewer(offered, running)) return false;
  return readStored(UPDATE_DISMISSED_KEY) !== info.version;
}

export function dismissVersion(version: string): void {
  writeStored(UPDATE_DISMISSED_KEY, version);
}

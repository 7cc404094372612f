// Access to the desktop window's page interface and the invoke call.
import type { InvokeArgs, LumaquillShell } from "../shell/types";

export const DESKTOP_API_MISSING = "Lumaquill desktop API is not available (open the app, not the web page).";

export function shellOrNull(): LumaquillShell | null {
  return (typeof window !== "undefined" && window.__LUMAQUILL__) || null;
}

// The page interface; without one, throws the not-available text itself (a plain text, like
// every error the back end answers).
export function getShell(): LumaquillShell {
  const shell = shellOrNull();
  if (!shell) throw DESKTOP_API_MISSING;
  return shell;
}

// One command call. No time limit, no retry; a back-end error rejects with its text unchanged,
// and without the desktop interface the promise rejects with the not-available text.
export function invoke<T>(command: string, args?: InvokeArgs, headers?: Record<string, string>): Promise<T> {
  const shell = shellOrNull();
  if (!shell) return Promise.reject(DESKTOP_API_MISSING);
  return shell.invoke<T>(command, args, headers ? { headers } : undefined);
}

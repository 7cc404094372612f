// Access to the desktop window's page interface and the invoke call.
import type { InvokeArgs, LumaquillShell } from "../shell/types";

export const DESKTOP_API_MISSING = "Lumaquill desktop API is not available (open the app, not the web page).";

export function shellOrNull(): LumaquillShell | null {
  return (typeof window !== "undefined" && window.__LUMAQUILL__) || null;
}

export function getShell(): LumaquillShell {
  const shell = shellOrNull();
  if (!shell) throw new Error(DESKTOP_API_MISSING);
  return shell;
}

// One command call. No time limit, no retry; a back-end error rejects with its text unchanged.
export async function invoke<T>(command: string, args?: InvokeArgs, headers?: Record<string, string>): Promise<T> {
  const shell = getShell();
  return shell.invoke<T>(command, args, headers ? { headers } : undefined);
}

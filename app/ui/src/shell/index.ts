// Injected by the desktop window into its own page: defines `window.__LUMAQUILL__` and replaces
// `window.alert` and `window.confirm` with the native message boxes (both asynchronous).
import { createShell } from "./api";
import type { NativeBridge } from "./types";

declare const __lqNative: NativeBridge | undefined;

if (typeof __lqNative === "object" && __lqNative !== null && !window.__LUMAQUILL__) {
  const shell = createShell(__lqNative, window);
  Object.defineProperty(window, "__LUMAQUILL__", { value: Object.freeze(shell), enumerable: false });
  const alertBox = (message?: unknown) => shell.dialog.message(String(message ?? ""), { title: "Lumaquill" });
  const confirmBox = (message?: unknown) =>
    shell.dialog.ask(String(message ?? ""), {
      title: "Lumaquill",
      kind: "info",
      okLabel: "OK",
      cancelLabel: "Cancel",
    });
  Object.defineProperty(window, "alert", { value: alertBox, writable: true, configurable: true });
  Object.defineProperty(window, "confirm", { value: confirmBox, writable: true, configurable: true });
}

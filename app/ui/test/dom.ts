// A jsdom window as the page's global `window`, and a fake desktop page interface.
import { JSDOM } from "jsdom";
import type { LumaquillShell, NativeBridge } from "../src/shell/types";
import { createShell } from "../src/shell/api";

const dom = new JSDOM("<!doctype html><html><body><div id='root'></div></body></html>", {
  url: "lq://app/index.html",
});
const g = globalThis as Record<string, unknown>;
g.window = dom.window;
g.document = dom.window.document;
g.Event = dom.window.Event;
g.CustomEvent = dom.window.CustomEvent;

// Puts the page at another address of its origin ("lq://app/index.html?start=photo"), as a window
// that loads it there would.
export function setPageAddress(url: string): void {
  dom.reconfigure({ url });
}

export interface Sent {
  id: number;
  name: string;
  payload: string | ArrayBuffer | ArrayBufferView;
  headers: Record<string, string> | null | undefined;
  channels: number[] | undefined;
}

// A native bridge that records every call and lets the test answer it.
export function fakeNative() {
  const sent: Sent[] = [];
  let refuse: string | null = null;
  const native: NativeBridge = {
    send(id, name, payload, headers, channels) {
      if (refuse !== null) return refuse;
      sent.push({ id, name, payload, headers, channels });
      return null;
    },
  };
  return {
    native,
    sent,
    refuseWith(text: string | null) {
      refuse = text;
    },
    last: () => sent[sent.length - 1],
    args: (i = sent.length - 1) => JSON.parse(sent[i].payload as string),
    json: (id: number, value: unknown) => native.onReply!(id, 0, JSON.stringify(value)),
    raw: (id: number, buffer: ArrayBuffer) => native.onReply!(id, 1, buffer),
    error: (id: number, text: string) => native.onReply!(id, 2, text),
  };
}

// Installs a shell whose commands are answered by `answer` (a value, or a thrown text).
export function installShell(answer: (name: string, args: Record<string, unknown>) => unknown): {
  shell: LumaquillShell;
  calls: Array<{ name: string; args: Record<string, unknown> }>;
} {
  const calls: Array<{ name: string; args: Record<string, unknown> }> = [];
  const fake = fakeNative();
  fake.native.send = (id, name, payload) => {
    const args = typeof payload === "string" ? JSON.parse(payload) : {};
    calls.push({ name, args });
    queueMicrotask(() => {
      try {
        fake.json(id, answer(name, args) ?? null);
      } catch (e) {
        fake.error(id, String(e));
      }
    });
    return null;
  };
  const shell = createShell(fake.native, dom.window as unknown as EventTarget);
  (dom.window as unknown as { __LUMAQUILL__?: LumaquillShell }).__LUMAQUILL__ = shell;
  return { shell, calls };
}

export function removeShell(): void {
  delete (dom.window as unknown as { __LUMAQUILL__?: LumaquillShell }).__LUMAQUILL__;
}

export const flush = () => new Promise((r) => setTimeout(r, 0));

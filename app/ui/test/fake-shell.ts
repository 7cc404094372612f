// A page interface made of plain functions: every call is recorded and answered by `answer`
// (a value, a promise, or a thrown text, which rejects the call with that text as it is).
import type {
  ChannelLike,
  CloseRequestedEvent,
  DragDropEvent,
  InvokeArgs,
  LumaquillShell,
  ShellWindow,
} from "../src/shell/types";

export interface Call {
  name: string;
  args: InvokeArgs | undefined;
  headers?: Record<string, string>;
}

export function fakeShell(answer: (name: string, args: Record<string, unknown>, call: Call) => unknown) {
  const calls: Call[] = [];
  const closeHandlers: Array<(e: CloseRequestedEvent) => void | Promise<void>> = [];
  const dropHandlers: Array<(e: DragDropEvent) => void> = [];
  class Channel<T> implements ChannelLike<T> {
    static next = 1;
    readonly id = Channel.next++;
    onmessage: (message: T) => void = () => {};
    toJSON() {
      return `__CHANNEL__:${this.id}`;
    }
  }
  const call = (name: string, args?: InvokeArgs, headers?: Record<string, string>) => {
    const c: Call = { name, args, headers };
    calls.push(c);
    return (async () => {
      await Promise.resolve();
      try {
        return await answer(name, (args ?? {}) as Record<string, unknown>, c);
      } catch (e) {
        throw typeof e === "string" ? e : String(e);
      }
    })();
  };
  const win: ShellWindow = {
    label: "main",
    setTitle: async (title) => {
      await call("window.setTitle", { title });
    },
    onCloseRequested: async (h) => {
      closeHandlers.push(h);
      return () => undefined;
    },
    destroy: async () => {
      await call("window.destroy");
    },
    closeAtOnce: async () => {
      await call("window.closeAtOnce");
    },
    unminimize: async () => undefined,
    maximize: async () => undefined,
    setAlwaysOnTop: async () => undefined,
    setFocus: async () => undefined,
    setMinimizable: async () => undefined,
  };
  const shell: LumaquillShell = {
    invoke: <T>(name: string, args?: InvokeArgs, options?: { headers?: Record<string, string> }) =>
      call(name, args, options?.headers) as Promise<T>,
    Channel: Channel as unknown as LumaquillShell["Channel"],
    dialog: {
      open: (o) => call("dialog.open", o as InvokeArgs) as Promise<string | string[] | null>,
      save: (o) => call("dialog.save", o as InvokeArgs) as Promise<string | null>,
      message: async (message, o) => {
        await call("dialog.message", { message, ...(o as object) });
      },
      ask: (message, o) => call("dialog.ask", { message, ...(o as object) }) as Promise<boolean>,
      confirm: (message, o) => call("dialog.ask", { message, ...(o as object) }) as Promise<boolean>,
    },
    window: { getCurrent: () => win },
    webview: {
      onDragDropEvent: async (h) => {
        dropHandlers.push(h);
        return () => undefined;
      },
    },
  };
  (window as unknown as { __LUMAQUILL__?: LumaquillShell }).__LUMAQUILL__ = shell;
  return {
    shell,
    calls,
    names: () => calls.map((c) => c.name),
    // Asks to close the window; true when the page let it close.
    async requestClose(): Promise<boolean> {
      let prevented = false;
      for (const h of closeHandlers)
        await h({
          preventDefault: () => {
            prevented = true;
          },
          isPreventDefault: () => prevented,
        });
      return !prevented;
    },
    drop(paths: string[]) {
      for (const h of dropHandlers) h({ type: "drop", paths });
    },
  };
}

// A working local storage on the jsdom window (its own is refused for the app's origin).
export function memoryStorage(): Record<string, string> {
  const store: Record<string, string> = {};
  Object.defineProperty(window, "localStorage", {
    configurable: true,
    value: {
      getItem: (k: string) => store[k] ?? null,
      setItem: (k: string, v: string) => {
        store[k] = String(v);
      },
    },
  });
  return store;
}

export const settle = async (n = 5) => {
  for (let i = 0; i < n; i++) await new Promise((r) => setImmediate(r));
};

// An answer the test gives later: a promise and its resolve and reject.
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// Builds the page interface over the extension's native bridge: calls with promises, progress
// channels, dialogs, the window and file drops.
import type {
  AskDialogOptions,
  ChannelLike,
  CloseRequestedEvent,
  DragDropEvent,
  InvokeArgs,
  InvokeOptions,
  LumaquillShell,
  MessageDialogOptions,
  NativeBridge,
  ShellWindow,
  Unlisten,
} from "./types";

export const CHANNEL_PREFIX = "__CHANNEL__:";

const enum ReplyKind {
  Json = 0,
  Raw = 1,
  Error = 2,
}

interface Pending {
  resolve(value: unknown): void;
  reject(reason: unknown): void;
  channels: number[];
}

function isBytes(value: unknown): value is ArrayBuffer | ArrayBufferView {
  return value instanceof ArrayBuffer || ArrayBuffer.isView(value);
}

export function createShell(
  native: NativeBridge,
  target: EventTarget = globalThis as unknown as EventTarget,
): LumaquillShell {
  let nextCall = 1;
  let nextChannel = 1;
  const pending = new Map<number, Pending>();
  const channels = new Map<number, ChannelLike<unknown>>();
  const closeHandlers = new Set<(event: CloseRequestedEvent) => void | Promise<void>>();
  const dropHandlers = new Set<(event: DragDropEvent) => void>();

  class Channel<T = unknown> implements ChannelLike<T> {
    readonly id = nextChannel++;
    onmessage: (message: T) => void = () => {};
    constructor() {
      channels.set(this.id, this as ChannelLike<unknown>);
    }
    toJSON(): string {
      return CHANNEL_PREFIX + this.id;
    }
  }

  function invoke<T>(command: string, args: InvokeArgs = {}, options: InvokeOptions = {}): Promise<T> {
    return new Promise<T>((resolve, reject) => {
      const id = nextCall++;
      let payload: string | ArrayBuffer | ArrayBufferView;
      const used: number[] = [];
      if (isBytes(args)) {
        payload = args;
      } else {
        for (const value of Object.values(args)) if (value instanceof Channel) used.push(value.id);
        try {
          payload = JSON.stringify(args);
        } catch (e) {
          reject(String(e));
          return;
        }
      }
      pending.set(id, { resolve: resolve as (v: unknown) => void, reject, channels: used });
      let refused: string | null;
      try {
        refused = native.send(id, command, payload, options.headers ?? null, used);
      } catch (e) {
        refused = String(e);
      }
      if (refused !== null && refused !== undefined) {
        pending.delete(id);
        reject(refused);
      }
    });
  }

  native.onReply = (id, kind, value) => {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    for (const c of call.channels) channels.delete(c);
    if (kind === ReplyKind.Raw) call.resolve(value);
    else if (kind === ReplyKind.Error) call.reject(value);
    else {
      try {
        call.resolve(JSON.parse(value as string));
      } catch (e) {
        call.reject(String(e));
      }
    }
  };

  native.onChannel = (id, json) => {
    const channel = channels.get(id);
    if (!channel) return;
    let message: unknown;
    try {
      message = JSON.parse(json);
    } catch {
      return;
    }
    channel.onmessage(message);
  };

  native.onEvent = (name, json) => {
    let detail: unknown = null;
    try {
      detail = JSON.parse(json);
    } catch {
      detail = null;
    }
    if (name === "close-requested") void closeRequested();
    else if (name === "drop") {
      const paths = (detail as { paths?: unknown })?.paths;
      if (!Array.isArray(paths)) return;
      const event: DragDropEvent = {
        type: "drop",
        paths: paths.filter((p): p is string => typeof p === "string"),
      };
      for (const h of [...dropHandlers]) h(event);
    }
  };

  async function closeRequested(): Promise<void> {
    let prevented = false;
    const event: CloseRequestedEvent = {
      preventDefault: () => {
        prevented = true;
      },
      isPreventDefault: () => prevented,
    };
    for (const h of [...closeHandlers]) {
      try {
        await h(event);
      } catch (e) {
        console.error("[Lumaquill] close handler failed", e);
      }
    }
    if (!prevented) await invoke("shell:window_destroy");
  }

  const none = () => undefined;
  const call = (name: string, args: Record<string, unknown> = {}) => invoke<null>(name, args).then(none);
  const options = <T extends object>(o: string | T | undefined): T | { title: string } =>
    typeof o === "string" ? { title: o } : (o ?? ({} as T));

  const windowApi: ShellWindow = {
    label: "main",
    setTitle: (title) => call("shell:window_set_title", { title }),
    async onCloseRequested(handler) {
      closeHandlers.add(handler);
      if (closeHandlers.size === 1) await call("shell:window_listen_close", { on: true });
      return () => {
        if (closeHandlers.delete(handler) && closeHandlers.size === 0)
          void call("shell:window_listen_close", { on: false }).catch(none);
      };
    },
    destroy: () => call("shell:window_destroy"),
    closeAtOnce: () => call("shell:window_close_at_once"),
    unminimize: () => call("shell:window_unminimize"),
    maximize: () => call("shell:window_maximize"),
    setAlwaysOnTop: (on) => call("shell:window_set_always_on_top", { on }),
    setFocus: () => call("shell:window_set_focus"),
    setMinimizable: (on) => call("shell:window_set_minimizable", { on }),
  };

  let dropListening = false;
  const preventDefault = (e: Event) => e.preventDefault();

  return {
    invoke,
    Channel,
    dialog: {
      open: (o = {}) => invoke("shell:dialog_open", { ...o }),
      save: (o = {}) => invoke("shell:dialog_save", { ...o }),
      message: (message, o) => call("shell:dialog_message", { ...options<MessageDialogOptions>(o), message }),
      ask: (message, o) => invoke<boolean>("shell:dialog_ask", { ...options<AskDialogOptions>(o), message }),
      confirm: (message, o) =>
        invoke<boolean>("shell:dialog_ask", { ...options<AskDialogOptions>(o), message }),
    },
    window: { getCurrent: () => windowApi },
    webview: {
      async onDragDropEvent(handler): Promise<Unlisten> {
        dropHandlers.add(handler);
        if (!dropListening) {
          // The window hands dropped files over by path; the page must not open them itself.
          dropListening = true;
          target.addEventListener("dragover", preventDefault);
          target.addEventListener("drop", preventDefault);
        }
        return () => {
          dropHandlers.delete(handler);
        };
      },
    },
  };
}

// The page interface that the desktop window puts on `window.__LUMAQUILL__`, as the page uses it.

export type InvokeArgs = Record<string, unknown> | ArrayBuffer | ArrayBufferView;

export interface InvokeOptions {
  headers?: Record<string, string>;
}

export interface FileFilter {
  name: string;
  extensions: string[];
}

// A dialog's words, in the page's language: its buttons' labels (the shell makes the first letter
// of each the button's key); GTK's own words stand for those not given.
export interface DialogButtons {
  acceptLabel?: string;
  cancelLabel?: string;
}

export interface OpenDialogOptions extends DialogButtons {
  title?: string;
  multiple?: boolean;
  directory?: boolean;
  defaultPath?: string;
  filters?: FileFilter[];
}

export interface SaveDialogOptions extends DialogButtons {
  title?: string;
  defaultPath?: string;
  filters?: FileFilter[];
  // A file the dialog never answers: choosing it shows the message, and the dialog stays open.
  refuse?: { path: string; message: string };
  // The button of the message the dialog shows over itself when it refuses a name.
  okLabel?: string;
}

export type DialogKind = "info" | "warning" | "error";

export interface MessageDialogOptions {
  title?: string;
  kind?: DialogKind;
  okLabel?: string;
}

export interface AskDialogOptions extends MessageDialogOptions {
  cancelLabel?: string;
}

export interface ChannelLike<T> {
  readonly id: number;
  onmessage: (message: T) => void;
  toJSON(): string;
}

export interface CloseRequestedEvent {
  preventDefault(): void;
  isPreventDefault(): boolean;
}

export interface DragDropEvent {
  type: "drop";
  paths: string[];
}

export type Unlisten = () => void;

export interface ShellWindow {
  readonly label: string;
  setTitle(title: string): Promise<void>;
  onCloseRequested(handler: (event: CloseRequestedEvent) => void | Promise<void>): Promise<Unlisten>;
  destroy(): Promise<void>;
  // Closes the window without waiting for the writes under way, as a stop signal does: each
  // withdraws what it made.
  closeAtOnce(): Promise<void>;
  unminimize(): Promise<void>;
  maximize(): Promise<void>;
  setAlwaysOnTop(on: boolean): Promise<void>;
  setFocus(): Promise<void>;
  setMinimizable(on: boolean): Promise<void>;
}

export interface LumaquillShell {
  invoke<T = unknown>(command: string, args?: InvokeArgs, options?: InvokeOptions): Promise<T>;
  Channel: new <T = unknown>() => ChannelLike<T>;
  dialog: {
    open(options?: OpenDialogOptions): Promise<string | string[] | null>;
    save(options?: SaveDialogOptions): Promise<string | null>;
    message(message: string, options?: string | MessageDialogOptions): Promise<void>;
    ask(message: string, options?: string | AskDialogOptions): Promise<boolean>;
    confirm(message: string, options?: string | AskDialogOptions): Promise<boolean>;
  };
  window: { getCurrent(): ShellWindow };
  webview: { onDragDropEvent(handler: (event: DragDropEvent) => void): Promise<Unlisten> };
}

// What the web-process extension provides: calls leave through `send`; answers, progress
// messages and window events come back through the three callbacks the interface installs.
export interface NativeBridge {
  send(
    id: number,
    name: string,
    payload: string | ArrayBuffer | ArrayBufferView,
    headers?: Record<string, string> | null,
    channels?: number[],
  ): string | null;
  onReply?: (id: number, kind: number, value: string | ArrayBuffer) => void;
  onChannel?: (id: number, json: string) => void;
  onEvent?: (name: string, json: string) => void;
}

declare global {
  interface Window {
    __LUMAQUILL__?: LumaquillShell;
  }
}

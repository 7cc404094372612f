// The shell's native dialogs as the page asks for them. Each request carries the dialog's words in
// the page's language, where its table has them: the title and buttons of the open and folder
// dialogs, the save dialog's title ("Save As…"), its Cancel and the OK of the message it shows over
// itself, and a message box's OK. A caller's own title stands (the batch's output folder has one).
// The shell keeps its own words for the rest (the save dialog's Save button).
import { t } from "../i18n";
import type {
  LumaquillShell,
  MessageDialogOptions,
  OpenDialogOptions,
  SaveDialogOptions,
} from "../shell/types";
import { getShell } from "./shell";

function openDialogWords(): OpenDialogOptions {
  return { title: t("Open"), acceptLabel: t("Open"), cancelLabel: t("Cancel") };
}

function saveDialogWords(): SaveDialogOptions {
  return { title: t("Save As…"), cancelLabel: t("Cancel"), okLabel: t("OK") };
}

function messageWords(): MessageDialogOptions {
  return { okLabel: t("OK") };
}

// The open dialog (files or a folder): a path, a list of paths, or null when cancelled.
export function openDialog(options: OpenDialogOptions): Promise<string | string[] | null> {
  return getShell().dialog.open({ ...openDialogWords(), ...options });
}

// The save dialog: the chosen path, or null when cancelled.
export function saveDialog(options: SaveDialogOptions): Promise<string | null> {
  return getShell().dialog.save({ ...saveDialogWords(), ...options });
}

// A message box over the window of `shell`; it resolves once closed.
export function showMessage(
  shell: LumaquillShell,
  text: string,
  options: MessageDialogOptions,
): Promise<void> {
  return shell.dialog.message(text, { ...messageWords(), ...options });
}

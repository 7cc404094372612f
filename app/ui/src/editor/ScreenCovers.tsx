// The editing screen's covers: the question before closing with unsaved changes, the card that
// shows a running save, and the note of a close request that waits for a write.
import React from "react";
import { Btn } from "../controls";
import { t } from "../i18n";
import { COVER_ATTRIBUTE } from "./screen/screen-cover";
import type { CloseWait } from "./screen/screen-store";

export interface CloseQuestionProps {
  // Save & Close: disabled while busy, its text while the save runs.
  saveDisabled: boolean;
  saveText: string;
  onKeepEditing: () => void;
  onCloseWithoutSaving: () => void;
  onSaveAndClose: () => void;
}

export function CloseQuestion(p: CloseQuestionProps) {
  return (
    <div className="modal-cover">
      <div className="modal" role="dialog">
        <div className="modal-title">{t("Save changes before closing?")}</div>
        <div className="modal-text">
          {t(
            "Your edits have not been saved to a file yet. Save them, close without saving, or keep editing.",
          )}
        </div>
        <div className="modal-actions">
          <Btn className="btn-gray" onClick={p.onKeepEditing}>
            {t("Keep editing")}
          </Btn>
          <Btn className="btn-gray" onClick={p.onCloseWithoutSaving}>
            {t("Close without saving")}
          </Btn>
          <Btn className="btn-gold" disabled={p.saveDisabled} onClick={p.onSaveAndClose}>
            {p.saveText}
          </Btn>
        </div>
      </div>
    </div>
  );
}

// The card over the whole screen while a save runs; the screen behind it takes no input.
export function SavingCard({ seconds, progressText }: { seconds: number; progressText: string }) {
  return (
    <div className="modal-cover" {...{ [COVER_ATTRIBUTE]: "" }}>
      <div className="modal save-card" role="dialog" aria-label={t("Saving")}>
        <div className="save-card-head">
          <span className="render-dot" />
          {t("Saving")}
          <span className="save-card-time">{t("{n} s", { n: seconds })}</span>
        </div>
        <div>{t(progressText)}</div>
        <div className="save-note">
          {t("Full resolution takes a few seconds — the preview resumes when the file is written.")}
        </div>
      </div>
    </div>
  );
}

// What a close request waits for, as its note says it.
export function closeWaitTitle(wait: CloseWait): string {
  if (wait === "batch") return t("Closing once the batch's current photo is saved");
  if ("answer" in wait) return t("Closing once {host} is told the edit was cancelled", { host: wait.answer });
  const target = wait.save;
  if (target && "file" in target) return t("Closing once “{name}” is saved", { name: target.file });
  if (target) return t("Closing once the photo is sent back to {host}", { host: target.host });
  return t("Closing once the save ends");
}

// The note over everything while a close request waits for a write (a save, a batch's photo, the
// host's "cancelled" answer): what it waits for, and "Close now" (the write withdraws what it
// made). It takes input while the saving card covers the
// screen.
export function CloseWaitNote(p: { wait: CloseWait; canCloseNow: boolean; onCloseNow: () => void }) {
  const title = closeWaitTitle(p.wait);
  return (
    <div className="close-wait" role="alertdialog" aria-label={title} {...{ [COVER_ATTRIBUTE]: "" }}>
      <div className="close-wait-title">{title}</div>
      <div className="modal-text">{t("Close now to stop the write: nothing half-written is kept.")}</div>
      <div className="modal-actions">
        <Btn className="btn-gold close-now" disabled={!p.canCloseNow} onClick={p.onCloseNow}>
          {t("Close now")}
        </Btn>
      </div>
    </div>
  );
}

// The editing screen's covers: the question before closing with unsaved changes, and the card
// that shows a running save.
import React from "react";
import { Btn } from "../controls";
import { t } from "../i18n";
import { COVER_ATTRIBUTE } from "./screen/screen-cover";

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

// The status bar's button that opens the support window.
import React, { useState } from "react";
import { t, useLang } from "../i18n";
import { SupportWindow } from "./SupportWindow";

export const SUPPORT_LABEL = "Help";

export function SupportButton() {
  useLang();
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" className="status-item support-btn" onClick={() => setOpen(true)}>
        {t(SUPPORT_LABEL)}
      </button>
      {open && <SupportWindow onClose={() => setOpen(false)} />}
    </>
  );
}

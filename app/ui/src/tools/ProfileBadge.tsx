// The status bar's colour-profile item of the open photo, with what saving keeps in its tooltip.
import React, { useEffect, useState } from "react";
import { currentDocument, DOCUMENT_EVENT } from "../bridge";
import { t, useLang } from "../i18n";
import { profileTooltip } from "./info-text";

export function ProfileBadge() {
  useLang();
  const [, setCount] = useState(0);
  useEffect(() => {
    const onDocument = () => setCount((n) => n + 1);
    window.addEventListener(DOCUMENT_EVENT, onDocument);
    return () => window.removeEventListener(DOCUMENT_EVENT, onDocument);
  }, []);
  const doc = currentDocument();
  if (!doc) return null;
  const name = String(doc.colorProfile ?? "");
  return (
    <span className="status-item profile-badge" title={profileTooltip(doc, t)}>
      {name + (doc.bits === 16 ? " · 16-bit" : "")}
    </span>
  );
}

// The status bar's notice of a newer release, asked for once, 4 seconds after the page starts.
import React, { useEffect, useState } from "react";
import { invoke, openWebsite } from "../bridge";
import { t, useLang } from "../i18n";
import { APP_VERSION, dismissVersion, shouldNotify } from "../start/version";
import type { UpdateInfo } from "../start/version";

export const UPDATE_DELAY_MS = 4000;

export function UpdateBadge() {
  useLang();
  const [info, setInfo] = useState<UpdateInfo | null>(null);
  useEffect(() => {
    const timer = setTimeout(() => {
      invoke<UpdateInfo | null>("check_update").then(
        (reply) => {
          if (shouldNotify(reply, APP_VERSION)) setInfo(reply);
        },
        () => undefined,
      );
    }, UPDATE_DELAY_MS);
    return () => clearTimeout(timer);
  }, []);
  if (!info) return null;
  const notes = typeof info.notes === "string" && info.notes !== "" ? "\n\n" + info.notes : "";
  return (
    <span className="update-wrap">
      <button
        type="button"
        className="status-item update-badge"
        title={t("A new version of Lumaquill is out — click to open the download page.") + notes}
        onClick={() => void openWebsite("#download").catch(() => undefined)}
      >
        {t("Update {version}", { version: info.version })}
      </button>
      <button
        type="button"
        className="update-close"
        title={t("Hide until the next version")}
        aria-label={t("Hide until the next version")}
        onClick={() => {
          dismissVersion(info.version);
          setInfo(null);
        }}
      >
        ×
      </button>
    </span>
  );
}

// The status bar: the status text with its tone, the extras, the key hint, the language switch
// and the version.
import React from "react";
import { Btn, classNames } from "../controls";
import { LANGS, setLang, t, useLang } from "../i18n";
import { APP_VERSION } from "../start/version";

export type StatusTone = "ok" | "busy" | "error";

// A status message: its text, translated when shown, with placeholder values. The back end's
// messages are translated too (the table holds those the page shows); a text the table does not
// hold, such as a file name, is shown as it is. A message put together from several translated
// texts brings `compose`, which puts it together again on every display so that it follows a
// language change.
export interface Status {
  text: string;
  tone: StatusTone;
  params?: Record<string, string | number>;
  compose?: () => string;
}

export function composedStatus(compose: () => string, tone: StatusTone): Status {
  return { text: compose(), tone, compose };
}

export interface StatusBarProps {
  status: Status;
  extras: React.ReactNode[];
}

export function StatusBar({ status, extras }: StatusBarProps) {
  const { tone } = status;
  const text = status.compose ? status.compose() : t(status.text, status.params);
  const lang = useLang();
  return (
    <div className="statusbar">
      <div
        className={classNames("status", tone === "busy" && "status-busy", tone === "error" && "status-error")}
        data-tone={tone}
        title={text}
      >
        <span className="status-dot" />
        <span className="status-text">{text}</span>
      </div>
      <div className="status-right">
        {extras.map((extra, i) => (
          <span key={i} className="status-item">
            {extra}
          </span>
        ))}
        <span className="status-item status-keys">
          {t("Ctrl+O open · F hide panels · B bypass · C compare · H guides")}
        </span>
        <span
          className="status-item lang-switch"
          role="group"
          aria-label={t("Language")}
          title={t("Language")}
        >
          {LANGS.map((l) => (
            <Btn key={l.id} className={l.id === lang ? "is-active" : undefined} onClick={() => setLang(l.id)}>
              {l.label}
            </Btn>
          ))}
        </span>
        <span className="status-item">v{APP_VERSION}</span>
      </div>
    </div>
  );
}

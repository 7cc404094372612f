// The three columns of the editing screen with nothing open: the screen the page starts with
// until the full editing screen takes its place.
import React from "react";
import { BrandName, Btn, Icon } from "../controls";
import { LANGS, setLang, t, useLang } from "../i18n";
import type { ScreenProps } from "./entry";

export function FrameScreen({ onOpen, statusExtras }: ScreenProps) {
  const lang = useLang();
  return (
    <div className="app-shell is-window" data-state="ready" data-lang={lang}>
      <div className="browser">
        <div className="brand">
          <img className="brand-logo" src="icons/logo-mark@2x.png" alt="" draggable={false} />
          <BrandName name="Lumaquill" />
        </div>
        <div className="search-box">
          <input className="search" placeholder={t("Search a preset…")} aria-label={t("Search presets")} />
          <span className="search-icon"><Icon name="search" /></span>
        </div>
        <div className="browser-scroll">
          <div className="presets-head">{t("PRESETS")}</div>
          <div className="empty-note">{t("Open a photo first.")}</div>
        </div>
      </div>
      <div className="center">
        <div className="toolbar">
          <div className="tb-side">
            <Btn className="tool-btn open-btn" onClick={onOpen} title={t("Open a photo (Ctrl+O) — or drop one on the window")}>
              <Icon name="import" /><span className="tool-text">{t("Open")}</span>
            </Btn>
          </div>
          <div className="tb-side tb-right" />
        </div>
        <div className="preview">
          <div className="preview-empty">
            <img className="empty-logo" src="icons/logo-mark@2x.png" alt="" draggable={false} />
            <h2>{t("No photo open")}</h2>
            <p>{t("Open a photo (Ctrl+O) or drop a JPEG, TIFF or PNG here.")}</p>
          </div>
        </div>
        <div className="statusbar">
          <div className="status"><span className="status-dot" /><span className="status-text">{t("Ready")}</span></div>
          <div className="status-right">
            {statusExtras.map((extra, i) => <span key={i} className="status-item">{extra}</span>)}
            <span className="status-item lang-switch" role="group" aria-label={t("Language")} title={t("Language")}>
              {LANGS.map((l) => (
                <Btn key={l.id} className={l.id === lang ? "is-active" : undefined} onClick={() => setLang(l.id)}>
                  {l.label}
                </Btn>
              ))}
            </span>
          </div>
        </div>
      </div>
      <div className="adjust">
        <div className="adjust-scroll">
          <div className="histo"><div className="histo-frame">{t("No photo open")}</div></div>
          <div className="filters-head">{t("FILTERS")}</div>
          <div className="empty-note">{t("Filters you add will show up here.")}</div>
        </div>
      </div>
    </div>
  );
}

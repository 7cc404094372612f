// The support window: the state of the two Photoshop plug-ins with their install actions, and the
// links to the licences and the diagnostics report.
import React, { useEffect, useState } from "react";
import { invoke } from "../bridge";
import { Btn } from "../controls";
import { t, useLang } from "../i18n";
import { DiagnosticsWindow } from "./DiagnosticsWindow";
import { filterRow, panelRow } from "./info-text";
import type { PanelState } from "./info-text";
import { InfoModal } from "./InfoModal";
import { NoticesWindow } from "./NoticesWindow";

export const SUPPORT_TITLE = "Help and support";

export function SupportWindow({ onClose }: { onClose: () => void }) {
  useLang();
  const [filter, setFilter] = useState<string | null>(null);
  const [panel, setPanel] = useState<PanelState | null>(null);
  const [message, setMessage] = useState<string | null>(null);
  const [notices, setNotices] = useState(false);
  const [diagnostics, setDiagnostics] = useState(false);

  const askPanel = () =>
    invoke<PanelState>("photoshop_plugin_state").then(
      (s) => {
        setPanel(s && typeof s === "object" ? s : { state: "unknown" });
        return s;
      },
      () => {
        setPanel({ state: "unknown" });
        return null;
      },
    );
  useEffect(() => {
    invoke<string>("filter_plugin_state").then(
      (s) => setFilter(String(s)),
      () => setFilter("unavailable"),
    );
    void askPanel();
  }, []);

  const installPanel = async () => {
    setMessage(t("Installing the Photoshop plugin…"));
    try {
      await invoke("install_photoshop_plugin");
      const s = await askPanel();
      setMessage(
        s?.state === "installed"
          ? t("Photoshop plugin installed — restart Photoshop, then open Plugins ▸ Lumaquill.")
          : t("Creative Cloud opens to install the plugin — confirm there, then restart Photoshop."),
      );
    } catch (e) {
      setMessage(t(String(e)));
    }
  };
  const installFilter = async () => {
    setMessage(t("Installing the Filter plug-in — Windows asks for administrator permission…"));
    try {
      const reply = await invoke<string>("install_filter_plugin");
      setFilter("installed");
      setMessage(
        reply === "already"
          ? t("The Filter plug-in is already installed: Filter ▸ Lumaquill in Photoshop.")
          : t("Filter plug-in installed — restart Photoshop, then use Filter ▸ Lumaquill."),
      );
    } catch (e) {
      setMessage(t(String(e)));
    }
  };

  const p = panelRow(panel, t);
  const f = filter !== null && filter !== "unavailable" ? filterRow(filter, t) : null;
  return (
    <InfoModal title={t(SUPPORT_TITLE)} className="support-card" onClose={onClose}>
      <div className="plugin-rows">
        <div className="plugin-row" data-row="panel">
          <span className="plugin-label">{t("Photoshop panel (Plugins ▸ Lumaquill)")}</span>
          <span className="plugin-state">
            {p.text}
            {p.button && (
              <Btn
                className="plugin-btn"
                title={t("Adds the Lumaquill panel to Photoshop (needs Creative Cloud Desktop)")}
                onClick={() => void installPanel()}
              >
                {p.button}
              </Btn>
            )}
          </span>
        </div>
        {f && (
          <div className="plugin-row" data-row="filter">
            <span className="plugin-label">{t("Filter menu (Filter ▸ Lumaquill)")}</span>
            <span className="plugin-state">
              {f.text}
              {f.button && (
                <Btn
                  className="plugin-btn"
                  title={t(
                    "Adds Filter ▸ Lumaquill to Photoshop, usable as a Smart Filter (needs administrator permission)",
                  )}
                  onClick={() => void installFilter()}
                >
                  {f.button}
                </Btn>
              )}
            </span>
          </div>
        )}
      </div>
      {message && <div className="support-message">{message}</div>}
      <div className="support-links">
        <Btn className="text-btn" onClick={() => setNotices(true)}>
          {t("Open-source licences")}
        </Btn>
        <Btn
          className="text-btn"
          title={t("App, Windows and graphics-card details for support — nothing personal")}
          onClick={() => setDiagnostics(true)}
        >
          {t("Copy diagnostics")}
        </Btn>
      </div>
      <div className="modal-actions">
        <Btn className="btn-gray" onClick={onClose}>
          {t("Close")}
        </Btn>
      </div>
      {notices && <NoticesWindow onClose={() => setNotices(false)} />}
      {diagnostics && <DiagnosticsWindow onClose={() => setDiagnostics(false)} />}
    </InfoModal>
  );
}

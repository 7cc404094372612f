// The diagnostics report for support, with a button that copies it.
import React, { useEffect, useState } from "react";
import { invoke } from "../bridge";
import { Btn } from "../controls";
import { t, useLang } from "../i18n";
import { InfoModal } from "./InfoModal";

export function DiagnosticsWindow({ onClose }: { onClose: () => void }) {
  useLang();
  const [report, setReport] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [copy, setCopy] = useState<"" | "ok" | "fail">("");
  useEffect(() => {
    let live = true;
    invoke<string>("diagnostics").then(
      (r) => {
        if (live) setReport(String(r));
      },
      (e) => {
        if (live) setError(String(e));
      },
    );
    return () => {
      live = false;
    };
  }, []);
  const copyReport = async () => {
    try {
      await navigator.clipboard.writeText(report ?? "");
      setCopy("ok");
    } catch {
      setCopy("fail");
    }
  };
  return (
    <InfoModal title={t("Diagnostics")} className="notices-card" onClose={onClose}>
      <div className="modal-text">
        {t(
          "Copy this text into an e-mail to support. It holds no names and no photos — only the app, system and graphics-card details.",
        )}
      </div>
      {error && <div className="info-error">{error}</div>}
      {report !== null ? (
        <pre className="notices-text">{report}</pre>
      ) : (
        !error && <div className="modal-text">{t("Loading…")}</div>
      )}
      {copy === "fail" && (
        <div className="info-error">{t("Could not copy: select the text and press Ctrl+C.")}</div>
      )}
      <div className="modal-actions">
        <Btn className="btn-gray" onClick={onClose}>
          {t("Close")}
        </Btn>
        <Btn className="btn-gold" disabled={report === null} onClick={() => void copyReport()}>
          {copy === "ok" ? t("Copied ✓") : t("Copy")}
        </Btn>
      </div>
    </InfoModal>
  );
}

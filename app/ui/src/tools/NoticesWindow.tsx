// The open-source notices, one tab per file.
import React, { useEffect, useState } from "react";
import { invoke } from "../bridge";
import { Btn, classNames } from "../controls";
import { t, useLang } from "../i18n";
import { noticeLabel } from "./info-text";
import { InfoModal } from "./InfoModal";

export function NoticesWindow({ onClose }: { onClose: () => void }) {
  useLang();
  const [notices, setNotices] = useState<Array<[string, string]> | null>(null);
  const [selected, setSelected] = useState(0);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    invoke<Array<[string, string]>>("third_party_notices").then(
      (list) => {
        if (live) setNotices(Array.isArray(list) ? list : []);
      },
      (e) => {
        if (live) setError(String(e));
      },
    );
    return () => {
      live = false;
    };
  }, []);
  const shown = notices?.[selected];
  return (
    <InfoModal title={t("Open-source licences")} className="notices-card" onClose={onClose}>
      {error && <div className="info-error">{error}</div>}
      {notices && (
        <>
          <div className="notices-tabs">
            {notices.map(([file], i) => (
              <Btn
                key={i}
                className={classNames("notice-tab", i === selected ? "btn-gold" : "btn-gray")}
                onClick={() => setSelected(i)}
              >
                {noticeLabel(file)}
              </Btn>
            ))}
          </div>
          {shown && <pre className="notices-text">{shown[1]}</pre>}
        </>
      )}
      {!notices && !error && <div className="modal-text">{t("Loading…")}</div>}
      <div className="modal-actions">
        <Btn className="btn-gray" onClick={onClose}>
          {t("Close")}
        </Btn>
      </div>
    </InfoModal>
  );
}

// The "©" button beside Save As: opens the watermark settings of saved photos; every change is
// stored at once. A press outside the small dialog closes it.
import React, { useEffect, useRef, useState } from "react";
import { Btn, classNames } from "../controls";
import { t } from "../i18n";
import { loadWatermark, pickWatermarkImage, saveWatermark, type WatermarkSettings } from "./watermark";
import { WatermarkFields } from "./WatermarkFields";

export function WatermarkButton() {
  const [open, setOpen] = useState(false);
  const [settings, setSettings] = useState<WatermarkSettings>(loadWatermark);
  const wrap = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return undefined;
    const outside = (e: MouseEvent) => {
      if (wrap.current && !wrap.current.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener("mousedown", outside);
    return () => document.removeEventListener("mousedown", outside);
  }, [open]);
  const update = (changes: Partial<WatermarkSettings>) => {
    setSettings((old) => {
      const next = { ...old, ...changes };
      saveWatermark(next);
      return next;
    });
  };
  const title = t("Watermark on saved photos");
  return (
    <div className="wm-wrap" ref={wrap}>
      <Btn
        className={classNames("wm-btn", settings.mode !== "off" && "is-on")}
        title={title}
        aria-label={title}
        onClick={() => setOpen(!open)}
      >
        ©
      </Btn>
      {open && (
        <div className="wm-pop" role="dialog" aria-label={title}>
          <div className="wm-title">{title}</div>
          <WatermarkFields
            settings={settings}
            update={update}
            pickImage={pickWatermarkImage}
            showCredit
            note={
              <div className="wm-note">{t("Not added when sending back to Photoshop or Lightroom.")}</div>
            }
          />
        </div>
      )}
    </div>
  );
}

// The status bar's GPU badge: which engine renders the previews, with a popover that switches
// the GPU preference.
import React, { useEffect, useRef, useState } from "react";
import { invoke, messageOf, RERENDER_EVENT } from "../bridge";
import { Btn, classNames } from "../controls";
import { t, useLang } from "../i18n";
import { cardText, gpuBadge, lastPreviewText } from "./gpu-text";
import type { GpuStatus } from "./gpu-text";

export const GPU_POLL_MS = 3000;

export function GpuBadge() {
  useLang();
  const [status, setStatus] = useState<GpuStatus | null>(null);
  const [open, setOpen] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const wrap = useRef<HTMLSpanElement>(null);

  const ask = () => {
    invoke<GpuStatus>("gpu_status").then(
      (s) => setStatus(s),
      (e) => console.warn("[Lumaquill] gpu", e),
    );
  };
  useEffect(() => {
    ask();
    const timer = setInterval(ask, GPU_POLL_MS);
    return () => clearInterval(timer);
  }, []);
  useEffect(() => {
    if (!open) return undefined;
    const onDown = (e: MouseEvent) => {
      if (wrap.current && !wrap.current.contains(e.target as Node)) setOpen(false);
    };
    window.addEventListener("mousedown", onDown);
    return () => window.removeEventListener("mousedown", onDown);
  }, [open]);

  const choose = async (mode: "auto" | "off") => {
    setBusy(true);
    setError(null);
    try {
      setStatus(await invoke<GpuStatus>("gpu_set_mode", { mode }));
      window.dispatchEvent(new CustomEvent(RERENDER_EVENT));
    } catch (e) {
      setError(messageOf(e));
    } finally {
      setBusy(false);
    }
  };

  const { label, tone } = gpuBadge(status, t);
  return (
    <span className="gpu-wrap" ref={wrap}>
      <button
        type="button"
        className={classNames("status-item", "gpu-badge", "gpu-" + tone)}
        title={t("Graphics card used for the preview")}
        onClick={() => {
          setOpen(!open);
          ask();
        }}
      >
        {label}
      </button>
      {open && status && (
        <div className="gpu-pop" role="dialog" aria-label={t("Graphics card")}>
          <div className="gpu-pop-title">{t("Preview engine")}</div>
          <label className="gpu-choice">
            <input
              type="radio"
              name="gpu-mode"
              checked={status.mode === "auto"}
              disabled={busy}
              onChange={() => void choose("auto")}
            />
            <span>
              <b>Auto</b> — {t("use the graphics card when there is a good one")}
            </span>
          </label>
          <label className="gpu-choice">
            <input
              type="radio"
              name="gpu-mode"
              checked={status.mode === "off"}
              disabled={busy}
              onChange={() => void choose("off")}
            />
            <span>
              <b>{t("CPU only")}</b> — {t("never use the graphics card")}
            </span>
          </label>
          <div className="gpu-rows">
            <div className="gpu-row">
              <span>{t("Card")}</span>
              <span className="gpu-value">{cardText(status, t)}</span>
            </div>
            <div className="gpu-row">
              <span>{t("Last preview")}</span>
              <span className="gpu-value">{lastPreviewText(status)}</span>
            </div>
          </div>
          {status.note && <div className="gpu-note">{status.note}</div>}
          {error && <div className="gpu-note gpu-error">{error}</div>}
          <div className="gpu-foot">
            {t("Saved files are rendered on the CPU — results are the same either way.")}
          </div>
          <div className="gpu-actions">
            <Btn className="btn-gray" onClick={() => setOpen(false)}>
              {t("Close")}
            </Btn>
          </div>
        </div>
      )}
    </span>
  );
}

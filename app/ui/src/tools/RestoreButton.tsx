// A toolbar button of the AI tool panel (denoise, detail, sharpen) and its pop-up: strength,
// the run with progress and time left, the area choice and the undo.
import React, { useEffect, useRef, useState } from "react";
import {
  aiNoiseLevel,
  aiRestore,
  aiRestoreCancel,
  aiRestoreRemove,
  aiRestoreStatus,
  DOCUMENT_EVENT,
  messageOf,
  RERENDER_EVENT,
} from "../bridge";
import { Btn, classNames, Icon, SliderControl } from "../controls";
import { getLang, t, useLang } from "../i18n";
import { readStored, writeStored } from "../start/storage";
import {
  AREA_EVENT,
  AREA_SET_EVENT,
  noiseWord,
  RESTORE_BUSY_EVENT,
  RESTORE_EVENT,
  RESTORE_TEXTS,
  restoreKind,
  RUN_SHARPEN_EVENT,
  runningKind,
  secondsLeft,
  setRunning,
} from "./restore-text";

export { AREA_EVENT, AREA_SET_EVENT, isRestoreRunning } from "./restore-text";

export const REMIX_DELAY_MS = 350;
const STYLE_KEY = "lumaquill.denoiseStyle";
const CHAIN_KEY = "lumaquill.denoiseThenSharpen";

interface AiToolStatus {
  available?: boolean;
  applied?: boolean;
  strength?: number;
  sharpness?: number;
  model?: string | null;
  area?: boolean;
}
interface NoiseLevel {
  sigma: number;
  strength: number;
  sharpness: number;
}
interface Progress {
  done: number;
  total: number;
  started: number;
  slow?: boolean;
  cpu?: boolean;
}

export type StatusTone = "busy" | "ok" | "error";

export function useRestoreRunning(): boolean {
  const [on, setOn] = useState(runningKind() !== null);
  useEffect(() => {
    const update = () => setOn(runningKind() !== null);
    window.addEventListener(RESTORE_BUSY_EVENT, update);
    return () => window.removeEventListener(RESTORE_BUSY_EVENT, update);
  }, []);
  return on;
}

const fire = (name: string, detail?: unknown) => window.dispatchEvent(new CustomEvent(name, { detail }));

// `onStatus` gets the message as shown now and the function that puts it together again in the
// language of the moment.
export function RestoreButton({
  kind: kindProp,
  onStatus,
}: {
  kind: string;
  onStatus: (text: string, tone: StatusTone, compose: () => string) => void;
}) {
  useLang();
  const kind = restoreKind(kindProp);
  const texts = RESTORE_TEXTS[kind];
  const title = t(texts.title);
  const [status, setStatus] = useState<AiToolStatus | null>(null);
  const [open, setOpen] = useState(false);
  const [strength, setStrength] = useState(texts.strength);
  const [sharpness, setSharpness] = useState(60);
  const [style, setStyle] = useState(() =>
    readStored(STYLE_KEY) === "denoise-smooth" ? "denoise-smooth" : "denoise",
  );
  const [smoothAvailable, setSmoothAvailable] = useState(false);
  const [sharpenAvailable, setSharpenAvailable] = useState(false);
  const [noise, setNoise] = useState<NoiseLevel | null>(null);
  const [progress, setProgress] = useState<Progress | null>(null);
  const [otherBusy, setOtherBusy] = useState(false);
  const [thenSharpen, setThenSharpen] = useState(() => readStored(CHAIN_KEY) === "1");
  const [now, setNow] = useState(Date.now());
  const touched = useRef(false);
  const remix = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const wrap = useRef<HTMLDivElement>(null);
  const openRef = useRef(open);
  openRef.current = open;
  const state = useRef({ status, strength, sharpness, style, thenSharpen, sharpenAvailable });
  state.current = { status, strength, sharpness, style, thenSharpen, sharpenAvailable };
  const statusRef = useRef(onStatus);
  statusRef.current = onStatus;
  const report = (compose: () => string, tone: StatusTone) => statusRef.current(compose(), tone, compose);

  const refresh = () => {
    aiRestoreStatus(kind).then(
      (reply) => {
        const s = (reply ?? {}) as AiToolStatus;
        setStatus(s);
        if (s.applied) {
          if (typeof s.strength === "number") setStrength(Math.round(100 * s.strength));
          if (typeof s.sharpness === "number") setSharpness(Math.round(100 * s.sharpness));
          if (s.model === "denoise" || s.model === "denoise-smooth") setStyle(s.model);
        }
      },
      () => undefined,
    );
  };

  const run = async (runKind: string) => {
    if (runningKind() !== null) return;
    const started = Date.now();
    setRunning(kind);
    setProgress({ done: 0, total: 0, started });
    report(() => t("{title}: starting…", { title: t(texts.title) }), "busy");
    let ok = false;
    try {
      const s = state.current;
      const reply = await aiRestore(
        runKind,
        s.strength / 100,
        s.sharpness / 100,
        (done, total, slow, cpu) => {
          setProgress({ done, total, started, slow, cpu });
          report(() => t("{title}: part {n} of {total}", { title: t(texts.title), n: done, total }), "busy");
        },
      );
      setStatus((reply ?? {}) as AiToolStatus);
      fire(RERENDER_EVENT);
      fire(RESTORE_EVENT);
      report(() => t("{title} done", { title: t(texts.title) }), "ok");
      ok = true;
    } catch (e) {
      const text = messageOf(e);
      report(() => t(text), /cancel/i.test(text) ? "ok" : "error");
    } finally {
      setProgress(null);
      setRunning(null);
    }
    if (ok && kind === "denoise" && state.current.thenSharpen && state.current.sharpenAvailable) {
      setOpen(false);
      fire(RUN_SHARPEN_EVENT);
    }
  };

  useEffect(() => {
    refresh();
    if (kind === "denoise") {
      aiRestoreStatus("sharpen").then(
        (r) => setSharpenAvailable(Boolean((r as AiToolStatus)?.available)),
        () => undefined,
      );
      aiRestoreStatus("denoise-smooth").then(
        (r) => setSmoothAvailable(Boolean((r as AiToolStatus)?.available)),
        () => undefined,
      );
    }
    const onDocument = () => {
      touched.current = false;
      setNoise(null);
      refresh();
    };
    const onBusy = () => setOtherBusy(runningKind() !== null && runningKind() !== kind);
    const onSharpen = () => {
      if (kind === "sharpen") void run("sharpen");
    };
    window.addEventListener(DOCUMENT_EVENT, onDocument);
    window.addEventListener(RESTORE_EVENT, refresh);
    window.addEventListener(AREA_SET_EVENT, refresh);
    window.addEventListener(RESTORE_BUSY_EVENT, onBusy);
    window.addEventListener(RUN_SHARPEN_EVENT, onSharpen);
    return () => {
      window.removeEventListener(DOCUMENT_EVENT, onDocument);
      window.removeEventListener(RESTORE_EVENT, refresh);
      window.removeEventListener(AREA_SET_EVENT, refresh);
      window.removeEventListener(RESTORE_BUSY_EVENT, onBusy);
      window.removeEventListener(RUN_SHARPEN_EVENT, onSharpen);
      clearTimeout(remix.current);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- once per button (the toolbar keys each by its kind); `refresh` and `run` read the latest values through refs
  }, []);

  // The noise level and its suggested settings when the denoise pop-up opens.
  useEffect(() => {
    if (!open || kind !== "denoise") return;
    aiNoiseLevel().then(
      (reply) => {
        if (!openRef.current) return;
        const n = reply as NoiseLevel;
        setNoise(n);
        if (!touched.current && !state.current.status?.applied) {
          setStrength(Math.round(100 * n.strength));
          setSharpness(Math.round(100 * n.sharpness));
        }
      },
      () => undefined,
    );
  }, [open, kind]);

  // Outside presses close the pop-up, except while this tool runs.
  useEffect(() => {
    if (!open) return undefined;
    const onDown = (e: MouseEvent) => {
      if (runningKind() === kind) return;
      if (wrap.current && !wrap.current.contains(e.target as Node)) setOpen(false);
    };
    window.addEventListener("mousedown", onDown);
    return () => window.removeEventListener("mousedown", onDown);
  }, [open, kind]);

  // The clock of the time left ticks while a run shows progress.
  const showsProgress = progress !== null;
  useEffect(() => {
    if (!showsProgress) return undefined;
    const tick = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(tick);
  }, [showsProgress]);

  const scheduleRemix = (nextStrength: number, nextSharpness: number) => {
    const s = state.current.status;
    if (!s?.applied) return;
    clearTimeout(remix.current);
    remix.current = setTimeout(() => {
      aiRestore(s.model ?? kind, nextStrength / 100, nextSharpness / 100, () => undefined).then(
        (reply) => {
          setStatus((reply ?? {}) as AiToolStatus);
          fire(RERENDER_EVENT);
        },
        (e) => report(() => t(messageOf(e)), "error"),
      );
    }, REMIX_DELAY_MS);
  };

  if (!status?.available) return null;
  const applied = Boolean(status.applied) && (kind !== "denoise" || status.model === style);
  const runningHere = progress !== null;
  const label = kind === "detail" ? (getLang() === "th" ? "ดึงรายละเอียด" : "Detail") : t(texts.label);
  const left = progress ? secondsLeft(progress.done, progress.total, progress.started, now) : null;
  const lit = Boolean(status.applied) || open || runningHere;

  return (
    <div className="denoise-wrap" ref={wrap} data-kind={kind}>
      <Btn
        className={classNames(
          "tool-btn",
          status.applied && "is-on",
          open && "is-open",
          runningHere && "is-warn",
        )}
        title={title + ": " + t(texts.tail)}
        aria-expanded={open}
        onClick={() => setOpen(!open)}
      >
        <Icon name={texts.icon} tone={lit ? "gold" : "gray"} />
        <span className="tool-text">{label}</span>
      </Btn>
      {open && (
        <div className="denoise-pop" role="dialog" aria-label={title}>
          <div className="denoise-head">{title}</div>
          <div className="denoise-text">{t(texts.description)}</div>
          {kind === "denoise" && smoothAvailable && (
            <div className="denoise-style" role="radiogroup" aria-label={t("Denoise model")}>
              <Btn
                className={classNames("style-btn", style === "denoise" && "is-active")}
                disabled={runningHere}
                title={t("Keeps natural texture and detail")}
                onClick={() => {
                  setStyle("denoise");
                  writeStored(STYLE_KEY, "denoise");
                }}
              >
                Natural
              </Btn>
              <Btn
                className={classNames("style-btn", style === "denoise-smooth" && "is-active")}
                disabled={runningHere}
                title={t("The smoothest result — for skies, skin and very noisy photos")}
                onClick={() => {
                  setStyle("denoise-smooth");
                  writeStored(STYLE_KEY, "denoise-smooth");
                }}
              >
                Smooth
              </Btn>
            </div>
          )}
          <SliderControl
            label={kind === "denoise" ? "Remove Noise" : t("Strength")}
            value={strength}
            min={0}
            max={100}
            step={1}
            defaultValue={texts.strength}
            unit="%"
            onChange={(v) => {
              touched.current = true;
              setStrength(v);
              scheduleRemix(v, sharpness);
            }}
          />
          {kind === "denoise" && noise && (
            <div className="denoise-auto">
              <span>
                {t("Noise level {n} — {word}", {
                  n: noise.sigma.toFixed(1),
                  word: t(noiseWord(noise.sigma)),
                })}
              </span>
              <Btn
                className="text-btn"
                disabled={runningHere}
                title={t("Set Remove Noise and Enhance Sharpness for this photo's noise")}
                onClick={() => {
                  touched.current = false;
                  const s = Math.round(100 * noise.strength),
                    h = Math.round(100 * noise.sharpness);
                  setStrength(s);
                  setSharpness(h);
                  scheduleRemix(s, h);
                }}
              >
                Auto
              </Btn>
            </div>
          )}
          {kind === "denoise" && (
            <SliderControl
              label="Enhance Sharpness"
              value={sharpness}
              min={0}
              max={100}
              step={1}
              defaultValue={50}
              unit="%"
              onChange={(v) => {
                touched.current = true;
                setSharpness(v);
                scheduleRemix(strength, v);
              }}
            />
          )}
          {progress ? (
            <div className="denoise-progress">
              <div className="denoise-bar">
                <div
                  style={{ width: (progress.total > 0 ? (progress.done / progress.total) * 100 : 2) + "%" }}
                />
              </div>
              <div className="denoise-row">
                <span className="denoise-info">
                  {(progress.total > 0
                    ? t("Part {n} of {total}", { n: progress.done, total: progress.total })
                    : t("Starting…")) + (left !== null ? " · " + t("about {s} s left", { s: left }) : "")}
                </span>
                <Btn className="btn-gray" onClick={() => void aiRestoreCancel().catch(() => undefined)}>
                  {t("Cancel")}
                </Btn>
              </div>
              {progress.cpu && (
                <div className="denoise-warn">
                  {t(
                    "Running on the CPU this time (much slower): the graphics card did not pass its check — the driver may have reset it, or another program was using it. It is checked again the next time Lumaquill starts.",
                  )}
                </div>
              )}
              {progress.slow && (
                <div className="denoise-warn">
                  {t(
                    "The graphics card is much slower than usual — another program may be using it (e.g. a Lightroom export, a game or video editing) or the computer is saving power. Closing it, plugging in the charger or choosing Best performance in Windows' power mode makes this much faster.",
                  )}
                </div>
              )}
            </div>
          ) : applied ? (
            <>
              <div className="denoise-area">
                <span>
                  {t("Applies to:")} {status.area ? t("part of the photo") : t("the whole photo")}
                </span>
                <Btn
                  className="text-btn"
                  title={t(
                    "Choose where {title} applies — the subject in focus, the background, the sky, an ellipse… (no need to run the AI again)",
                    { title },
                  )}
                  onClick={() => {
                    setOpen(false);
                    fire(AREA_EVENT, kind);
                  }}
                >
                  {t("Choose area…")}
                </Btn>
              </div>
              <div className="denoise-actions">
                <span>{"✓ " + t("Applied")}</span>
                <Btn
                  className="btn-gray"
                  title={t(texts.undoTip)}
                  onClick={() => {
                    aiRestoreRemove(kind).then(
                      (reply) => {
                        setStatus((reply ?? {}) as AiToolStatus);
                        fire(RERENDER_EVENT);
                        fire(RESTORE_EVENT);
                        report(() => t(texts.undone), "ok");
                      },
                      () => undefined,
                    );
                  }}
                >
                  {t(texts.undo)}
                </Btn>
                <Btn className="btn-gold" onClick={() => setOpen(false)}>
                  {t("OK")}
                </Btn>
              </div>
            </>
          ) : (
            <>
              {kind === "denoise" && sharpenAvailable && (
                <label className="denoise-chain">
                  <input
                    type="checkbox"
                    checked={thenSharpen}
                    onChange={(e) => {
                      setThenSharpen(e.target.checked);
                      writeStored(CHAIN_KEY, e.target.checked ? "1" : "0");
                    }}
                  />
                  {t("Then run AI Sharpen (for camera shake or motion blur)")}
                </label>
              )}
              <div className="denoise-row">
                <span className="denoise-info">
                  {otherBusy
                    ? t("Wait — another AI tool is working.")
                    : t("Big photos take a while without a graphics card.")}
                </span>
                <Btn
                  className="btn-gold"
                  disabled={otherBusy}
                  onClick={() => void run(kind === "denoise" ? style : kind)}
                >
                  {t(texts.run)}
                </Btn>
              </div>
            </>
          )}
        </div>
      )}
    </div>
  );
}

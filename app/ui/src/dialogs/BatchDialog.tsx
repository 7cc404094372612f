// The batch dialog: photos or a whole folder, one look (and optionally a second one for photos
// with people), saved into a folder in one run with progress, a stop button and a summary.
import React, { useEffect, useRef, useState } from "react";
import { Btn, classNames } from "../controls";
import { t } from "../i18n";
import { anyBool, anyString, oneOf, usePersistentState, type Preset } from "../presets";
import { batch, type BatchProgress, type BatchSummary } from "../render";
import { cleanSuffix } from "../render/batch";
import { currentDocument, messageOf } from "../bridge";
import {
  addPaths,
  chooserStartFolder,
  sourceStartFolder,
  CURRENT_LOOK,
  defaultOutputFolder,
  durationText,
  FAILURES_SHOWN,
  lookSteps,
  type CurrentEdit,
} from "./batch-text";
import { loadWatermark } from "./watermark";

// What the editing screen hears of a run: that it began and that it ended (a close request of the
// window waits for the run), and whether a close request waits: the run then stops after the photo
// being written, as "Stop after this photo" makes it.
export interface BatchRunWatch {
  began: () => void;
  ended: () => void;
  stopAsked: () => boolean;
}

const UNWATCHED: BatchRunWatch = { began: () => undefined, ended: () => undefined, stopAsked: () => false };

export interface BatchDialogProps {
  presets: readonly Preset[];
  portraitPresets: readonly Preset[];
  current: CurrentEdit | null;
  onClose: () => void;
  watch?: BatchRunWatch;
}

const FORMATS: ReadonlyArray<[string, string]> = [
  ["jpg", "JPEG"],
  ["tif", "TIFF 16-bit"],
  ["png", "PNG"],
];
const SIZES: ReadonlyArray<[number | null, string]> = [
  [null, "Full size"],
  [4096, "4096 px"],
  [2048, "2048 px"],
];
const positiveOrNothing = (v: unknown): number | null =>
  typeof v === "number" && Number.isFinite(v) && v > 0 ? v : null;
const suffixValue = (v: unknown): string => cleanSuffix(anyString("_lumaquill")(v));
const presetName = (p: Preset) => (p.builtIn ? t(p.name) : p.name);

// A path as one left-to-right isolate (U+2066 … U+2069): the path's box runs right to left, so
// that a long path shows its end, and would otherwise move a leading "/" to the other end.
const isolated = (path: string) => "\u2066" + path + "\u2069";

export function BatchDialog({
  presets,
  portraitPresets,
  current,
  onClose,
  watch = UNWATCHED,
}: BatchDialogProps) {
  const [files, setFiles] = useState<string[]>([]);
  const [message, setMessage] = useState("");
  const [view, setView] = useState<"settings" | "running" | "result">("settings");
  const [progress, setProgress] = useState<BatchProgress | null>(null);
  const [result, setResult] = useState<BatchSummary | null>(null);
  const [look, setLook] = useState(current ? CURRENT_LOOK : (presets[0]?.id ?? ""));
  const [storedPortrait, setPortraitLook] = usePersistentState("lumaquill.batch.portraitLook", anyString());
  const [autoTone, setAutoTone] = usePersistentState("lumaquill.batch.autoTone", anyBool(false));
  const [folder, setFolder] = usePersistentState("lumaquill.batch.folder", anyString());
  const [format, setFormat] = usePersistentState(
    "lumaquill.batch.format",
    oneOf(["jpg", "tif", "png"], "jpg"),
  );
  const [longSide, setLongSide] = usePersistentState<number | null>(
    "lumaquill.batch.longSide",
    positiveOrNothing,
  );
  const [suffix, setSuffix] = usePersistentState("lumaquill.batch.suffix", suffixValue);
  const [watermarkAvailable] = useState(() => loadWatermark().mode !== "off");
  const [watermark, setWatermark] = useState(watermarkAvailable);
  const [unsupported, setUnsupported] = useState<string[]>([]);
  const stop = useRef(false);

  const portraitOffered = (id: string) =>
    id === CURRENT_LOOK ? current !== null : portraitPresets.some((p) => p.id === id);
  const portraitLook = storedPortrait !== "" && portraitOffered(storedPortrait) ? storedPortrait : "";
  const lookName =
    look === CURRENT_LOOK
      ? (current?.name ?? "")
      : presetName(presets.find((p) => p.id === look) ?? ({ name: "" } as Preset));

  // The steps of the chosen looks, checked again whenever they change: another look, or a new
  // current edit or preset list from the screen (which hands the dialog new lists on each of its
  // renders, so the steps themselves are compared).
  const steps = [
    ...lookSteps(look, current, presets),
    ...(portraitLook ? lookSteps(portraitLook, current, portraitPresets) : []),
  ];
  const checkedSteps = useRef(steps);
  checkedSteps.current = steps;
  const stepsKey = JSON.stringify(steps);
  useEffect(() => {
    let live = true;
    batch.unsupported(checkedSteps.current).then(
      (names) => {
        if (live) setUnsupported([...new Set(names)]);
      },
      () => {
        if (live) setUnsupported([]);
      },
    );
    return () => {
      live = false;
    };
  }, [stepsKey]);

  const add = (paths: readonly string[]) => {
    if (paths.length === 0) return;
    setFiles((old) => addPaths(old, paths));
    setMessage("");
    if (folder === "") setFolder(defaultOutputFolder(paths[0]));
  };
  const sourceStart = () => sourceStartFolder(files, currentDocument()?.path ?? null, folder);
  const chooseFiles = async () => {
    try {
      add(await batch.pickFiles(sourceStart()));
    } catch (e) {
      setMessage(messageOf(e));
    }
  };
  const chooseFolder = async () => {
    try {
      const picked = await batch.pickFolder(sourceStart());
      if (!picked) return;
      const list = await batch.listFolder(picked);
      if (list.length === 0) setMessage(t("No JPEG, TIFF or PNG photos in that folder."));
      else add(list);
    } catch (e) {
      setMessage(messageOf(e));
    }
  };
  const changeFolder = async () => {
    const picked = await batch
      .pickOutputFolder(chooserStartFolder(folder, files, currentDocument()?.path ?? null))
      .catch(() => null);
    if (picked) setFolder(picked);
  };
  const start = async () => {
    setMessage("");
    stop.current = false;
    setProgress(null);
    setResult(null);
    setView("running");
    watch.began();
    try {
      const summary = await batch.run(
        {
          files,
          folder,
          format,
          suffix,
          longSide,
          watermark: watermarkAvailable && watermark,
          autoTone,
          steps: lookSteps(look, current, presets),
          portraitSteps: portraitLook ? lookSteps(portraitLook, current, portraitPresets) : null,
        },
        setProgress,
        () => stop.current || watch.stopAsked(),
      );
      setResult(summary);
      setView("result");
    } catch (e) {
      setMessage(messageOf(e));
    } finally {
      watch.ended();
    }
  };

  const shownMessage = message !== "" && <div className="batch-warn modal-text">{message}</div>;
  if (view !== "settings") {
    const lookLine = [lookName, ...(portraitLook ? [t("people: own look")] : [])].join(" · ");
    return (
      <div className="modal-cover">
        <div className="modal batch-card" role="dialog" aria-label={t("Batch — one look for many photos")}>
          <div className="modal-title">{t("Batch — one look for many photos")}</div>
          {view === "running" && (
            <>
              <div className="modal-text">
                {progress
                  ? t("Photo {n} of {total} · {name}", {
                      n: progress.index + 1,
                      total: progress.total,
                      name: progress.name,
                    })
                  : t("Starting…")}
              </div>
              <div className="batch-bar">
                <div
                  className="batch-bar-fill"
                  style={{ width: `${progress ? Math.round((progress.index / progress.total) * 100) : 0}%` }}
                />
              </div>
              <div className="batch-tip">
                {progress?.secondsLeft !== undefined && progress !== null
                  ? t("About {time} left", { time: durationText(progress.secondsLeft) })
                  : t("Working out the time…")}
                {" · "}
                {lookLine}
              </div>
              {shownMessage}
              <div className="modal-actions">
                <Btn
                  className="btn-gray"
                  onClick={() => {
                    stop.current = true;
                  }}
                >
                  {t("Stop after this photo")}
                </Btn>
              </div>
            </>
          )}
          {view === "result" && result && (
            <>
              {/* A run in which every photo failed is not reported as done: only its failures show. */}
              {(result.stopped || result.done > 0 || result.failed.length === 0) && (
                <div className="modal-text">
                  {result.stopped
                    ? t("Stopped. {done} photos saved in {time}.", {
                        done: result.done,
                        time: durationText(result.seconds),
                      })
                    : t("Done: {done} photos saved in {time}.", {
                        done: result.done,
                        time: durationText(result.seconds),
                      })}
                  {portraitLook && result.done > 0
                    ? ` ${t("{n} of them with people.", { n: result.portraits })}`
                    : ""}
                </div>
              )}
              {result.failed.length > 0 && (
                <div className="batch-failed">
                  <div>{t("{n} photos could not be saved:", { n: result.failed.length })}</div>
                  {result.failed.slice(0, FAILURES_SHOWN).map((f, i) => (
                    <div className="batch-failed-row" key={i}>
                      {f.name} — {f.error}
                    </div>
                  ))}
                  {result.failed.length > FAILURES_SHOWN && <div>…</div>}
                </div>
              )}
              {shownMessage}
              <div className="modal-actions">
                <Btn
                  className="btn-gray"
                  onClick={() => {
                    batch.openFolder(result.folder).catch(() => undefined);
                  }}
                >
                  {t("Open folder")}
                </Btn>
                <Btn className="btn-gray" onClick={onClose}>
                  {t("Close")}
                </Btn>
              </div>
            </>
          )}
        </div>
      </div>
    );
  }

  const canStart = files.length > 0 && unsupported.length === 0;
  return (
    <div className="modal-cover">
      <div className="modal batch-card" role="dialog" aria-label={t("Batch — one look for many photos")}>
        <div className="modal-title">{t("Batch — one look for many photos")}</div>

        <div className="batch-label">{t("Photos")}</div>
        <div className="batch-row">
          <Btn className="btn-gray" onClick={() => void chooseFiles()}>
            {t("Choose photos…")}
          </Btn>
          <Btn className="btn-gray" onClick={() => void chooseFolder()}>
            {t("Whole folder…")}
          </Btn>
          <span className="batch-count">
            {files.length > 0 ? t("{n} photos", { n: files.length }) : t("None yet")}
          </span>
          {files.length > 0 && (
            <Btn className="btn-gray" onClick={() => setFiles([])}>
              {t("Clear")}
            </Btn>
          )}
        </div>

        <div className="batch-look">
          <label className="batch-look-label">{portraitLook ? t("Other photos") : t("Every photo")}</label>
          <select className="batch-select" value={look} onChange={(e) => setLook(e.target.value)}>
            {current && <option value={CURRENT_LOOK}>{`${t("Current edit")} (${current.name})`}</option>}
            {presets.map((p) => (
              <option key={p.id} value={p.id}>
                {presetName(p)}
              </option>
            ))}
          </select>
        </div>
        <div className="batch-look">
          <label className="batch-look-label">{t("Photos with people")}</label>
          <select
            className="batch-select"
            value={portraitLook}
            onChange={(e) => setPortraitLook(e.target.value)}
          >
            <option value="">{t("Same look as the others")}</option>
            {current && <option value={CURRENT_LOOK}>{`${t("Current edit")} (${current.name})`}</option>}
            {portraitPresets.map((p) => (
              <option key={p.id} value={p.id}>
                {presetName(p)}
              </option>
            ))}
          </select>
        </div>
        {portraitLook && (
          <div className="batch-tip">
            {t(
              "AI checks each photo for a face. Use a gentle portrait look: the photos are not checked one by one.",
            )}
          </div>
        )}
        {unsupported.length > 0 && (
          <div className="batch-warn">
            {t("Not available in Batch yet: {names}. Choose another look.", {
              names: unsupported.join(", "),
            })}
          </div>
        )}

        <label className="batch-check">
          <input type="checkbox" checked={autoTone} onChange={(e) => setAutoTone(e.target.checked)} />
          {t("Auto light and colour for each photo first (evens out darker, brighter and tinted photos)")}
        </label>

        <div className="batch-label">{t("Save to")}</div>
        <div className="batch-row">
          <span className="batch-path">{folder ? isolated(folder) : t("Choose photos first")}</span>
          <Btn className="btn-gray" onClick={() => void changeFolder()}>
            {t("Change…")}
          </Btn>
        </div>
        <div className="batch-row text-seg">
          {FORMATS.map(([value, label]) => (
            <Btn
              key={value}
              className={classNames("seg-btn", format === value && "is-active")}
              onClick={() => setFormat(value)}
            >
              {t(label)}
            </Btn>
          ))}
        </div>
        <div className="batch-row text-seg">
          {SIZES.map(([value, label]) => (
            <Btn
              key={label}
              className={classNames("seg-btn", longSide === value && "is-active")}
              onClick={() => setLongSide(value)}
            >
              {t(label)}
            </Btn>
          ))}
        </div>
        <div className="batch-label">{t("File name")}</div>
        <div className="batch-inline">
          <span>IMG_0012</span>
          <input
            className="batch-suffix"
            type="text"
            value={suffix}
            onChange={(e) => setSuffix(cleanSuffix(e.target.value))}
          />
          <span>.{format}</span>
        </div>

        <label
          className={classNames("batch-check", !watermarkAvailable && "is-off")}
          title={watermarkAvailable ? undefined : t("Switch the watermark on in Save As first")}
        >
          <input
            type="checkbox"
            disabled={!watermarkAvailable}
            checked={watermarkAvailable && watermark}
            onChange={(e) => setWatermark(e.target.checked)}
          />
          {t("Watermark (as set in Save As)")}
        </label>

        <div className="batch-tip">
          {t("Originals are never changed; a file that already exists gets a new name.")}
        </div>
        {shownMessage}
        <div className="modal-actions">
          <Btn className="btn-gray" onClick={onClose}>
            {t("Cancel")}
          </Btn>
          <Btn className="btn-gold" disabled={!canStart} onClick={() => void start()}>
            {files.length > 0 ? t("Start ({n} photos)", { n: files.length }) : t("Start")}
          </Btn>
        </div>
      </div>
    </div>
  );
}

// The toolbar above the stage: compare modes, zoom, bypass, guides, live preview, focus mode and
// the AI tool buttons, batch and the open button. In a window too small for all of them, the
// controls that do not fit open under the toolbar from its "More" button (toolbar-fit). A button
// is enabled exactly when its action in the screen's table is, so that it never disagrees with its
// key.
import React, { useEffect, useRef, useState } from "react";
import { Btn, classNames, Icon } from "../controls";
import { t, useLang } from "../i18n";
import { useToolbarFit } from "./toolbar-fit";
import type { EnabledActions, ScreenActions } from "./screen/screen-actions";
import type { CompareMode } from "./view-math";

export interface ToolbarProps {
  compare: CompareMode;
  zoom: number | null;
  fill: boolean;
  fitPercent: number;
  stageReported: boolean;
  bypass: boolean;
  hideGuides: boolean;
  live: boolean;
  focus: boolean;
  // Each button runs its action of the screen's table, and is enabled when that action is.
  run: ScreenActions["dispatch"];
  enabled: EnabledActions;
  history?: { canUndo: boolean; canRedo: boolean };
  // The AI tool buttons (denoise, detail, sharpen), drawn between the guides and live buttons.
  aiTools?: React.ReactNode;
}

const COMPARES: Array<{ mode: CompareMode; icon: string; label: string }> = [
  { mode: "single", icon: "cmp-single", label: "Single view" },
  { mode: "split", icon: "cmp-split", label: "Split view" },
  { mode: "side", icon: "cmp-side", label: "Side by side" },
];

export function zoomText(
  zoom: number | null,
  fill: boolean,
  fitPercent: number,
  stageReported: boolean,
): string {
  if (fill) return t("Fill");
  if (zoom !== null) return zoom + "%";
  return stageReported && fitPercent > 0 ? fitPercent + "%" : t("Fit");
}

// Drawn again only when a property or the language changes (the editing screen keeps the
// callbacks and the AI tool buttons stable).
export const Toolbar = React.memo(ToolbarView);

function ToolbarView(p: ToolbarProps) {
  useLang();
  const zoom = zoomText(p.zoom, p.fill, p.fitPercent, p.stageReported);
  const bar = useRef<HTMLDivElement>(null);
  useToolbarFit(bar);
  const [more, setMore] = useState(false);
  useCloseOutside(bar, more, () => setMore(false));
  return (
    <div className="toolbar" ref={bar}>
      <div className={classNames("tb-rows", more && "is-open")}>
        <div className="tb-side">
          {p.history && (
            <div className="icon-seg history-seg">
              <Btn
                className="seg-btn undo-btn"
                disabled={!p.history.canUndo}
                title={t("Undo (Ctrl+Z)")}
                onClick={() => p.run("undo")}
              >
                <Icon name="undo" />
              </Btn>
              <Btn
                className="seg-btn redo-btn"
                disabled={!p.history.canRedo}
                title={t("Redo (Ctrl+Shift+Z)")}
                onClick={() => p.run("redo")}
              >
                <Icon name="redo" />
              </Btn>
            </div>
          )}
          <div className="tb-group">
            <span className="tb-label">{t("Compare")}</span>
            <div className="icon-seg">
              {COMPARES.map((c) => (
                <Btn
                  key={c.mode}
                  className={classNames("seg-btn", p.compare === c.mode && "is-active")}
                  data-compare={c.mode}
                  title={t(c.label) + " (C)"}
                  aria-label={t(c.label)}
                  onClick={() => p.run("compare", c.mode)}
                >
                  <Icon name={c.icon} tone={p.compare === c.mode ? "gold" : "gray"} />
                </Btn>
              ))}
            </div>
          </div>
          <div className="tb-group">
            <span className="tb-label">{t("Zoom")}</span>
            <div className="icon-seg">
              <Btn
                className={classNames("seg-btn fit-btn", p.zoom === null && !p.fill && "is-active")}
                title={t("Fit to view (0)")}
                onClick={() => p.run("fit")}
              >
                <Icon name="zoom-fit" />
              </Btn>
              <Btn
                className={classNames("seg-btn", p.fill && "is-active")}
                disabled={!p.enabled.fill}
                title={t("Fill view")}
                onClick={() => p.run("fill")}
              >
                <Icon name="zoom-fill" />
              </Btn>
            </div>
            <div className="text-seg">
              <Btn
                className={classNames("seg-btn", p.zoom === 100 && "is-active")}
                disabled={!p.enabled.zoom}
                title={t("Actual pixels (1)")}
                onClick={() => p.run("zoom", 100)}
              >
                100%
              </Btn>
              <Btn
                className={classNames("seg-btn", p.zoom === 200 && "is-active")}
                disabled={!p.enabled.zoom}
                title={"200% (2)"}
                onClick={() => p.run("zoom", 200)}
              >
                200%
              </Btn>
            </div>
            <div className="zoom-box">
              <Btn
                className="zoom-step"
                disabled={!p.enabled.zoomOut}
                title={t("Zoom out 25% (−)")}
                onClick={() => p.run("zoomOut")}
              >
                −
              </Btn>
              <span
                className="zoom-value"
                title={
                  p.zoom === null && !p.fill && p.fitPercent > 0
                    ? t("Fit — this is the size on screen")
                    : undefined
                }
              >
                {zoom}
              </span>
              <Btn
                className="zoom-step"
                disabled={!p.enabled.zoomIn}
                title={t("Zoom in 25% (+)")}
                onClick={() => p.run("zoomIn")}
              >
                +
              </Btn>
            </div>
          </div>
        </div>
        <div className="tb-side tb-right">
          <Btn
            className={classNames("tool-btn", p.bypass && "is-active")}
            title={t("Bypass all filters (B)")}
            onClick={() => p.run("toggleBypass")}
          >
            <Icon name={p.bypass ? "eye-off" : "eye"} />
            <span className="tool-text">{t("Bypass")}</span>
          </Btn>
          <Btn
            className={classNames("tool-btn", p.hideGuides && "is-active")}
            onClick={() => p.run("toggleGuides")}
            title={
              p.hideGuides
                ? t("Show the mask and filter guides on the photo (H)")
                : t("Hide the mask and filter guides to see the real result (H)")
            }
          >
            <Icon name="mask" />
            <span className="tool-text">{p.hideGuides ? t("Guides off") : t("Guides")}</span>
          </Btn>
          {p.aiTools}
          <Btn
            className={classNames("tool-btn", p.live && "is-active")}
            title={t("Update the preview while adjusting")}
            onClick={() => p.run("toggleLive")}
          >
            <Icon name="live" tone={p.live ? "gold" : "gray"} />
            <span className="tool-text">{t("Live")}</span>
          </Btn>
          <Btn
            className={classNames("tool-btn", p.focus && "is-active")}
            onClick={() => p.run("toggleFocus")}
            title={p.focus ? t("Show side panels (F / Esc)") : t("Hide side panels (F)")}
          >
            <Icon name={p.focus ? "full-off" : "full-on"} />
          </Btn>
          <Btn
            className="tool-btn batch-btn"
            title={t("Batch: one look for many photos, saved to a folder")}
            onClick={() => p.run("batch")}
          >
            <Icon name="stack" />
            <span className="tool-text">{t("Batch")}</span>
          </Btn>
          <Btn
            className="tool-btn open-btn"
            title={t("Open a photo (Ctrl+O) — or drop one on the window")}
            onClick={() => p.run("open")}
          >
            <Icon name="import" />
            <span className="tool-text">{t("Open")}</span>
          </Btn>
        </div>
      </div>
      <Btn
        className={classNames("tool-btn tb-more", more && "is-open")}
        title={t("More")}
        aria-label={t("More")}
        aria-expanded={more}
        onClick={() => setMore(!more)}
      >
        <Icon name="dots" />
      </Btn>
    </div>
  );
}

// Closes the controls opened under the toolbar when the mouse is pressed anywhere outside it
// (its own pop-ups lie inside it).
function useCloseOutside(bar: React.RefObject<HTMLElement>, open: boolean, close: () => void): void {
  const latest = useRef(close);
  latest.current = close;
  useEffect(() => {
    if (!open) return undefined;
    const onDown = (e: MouseEvent) => {
      if (bar.current && !bar.current.contains(e.target as Node)) latest.current();
    };
    window.addEventListener("mousedown", onDown);
    return () => window.removeEventListener("mousedown", onDown);
  }, [bar, open]);
}

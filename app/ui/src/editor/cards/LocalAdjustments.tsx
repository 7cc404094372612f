// The "Local Adjustments" panel at the end of a filter card (and of an AI area card): control and
// minus points, ellipse, gradient, AI masks and the luminosity range, with their options.
import React from "react";
import { Btn, classNames, Icon, SliderControl } from "../../controls";
import { t } from "../../i18n";
import { param, pointSlots } from "../guides";
import type { Params } from "../guides";
import {
  aiButtonKind,
  anyToolOn,
  FOCUS_KIND,
  LUM_BAND_BUTTONS,
  maskTools,
  PERSON_PARTS,
  removeAll,
  removePoint,
  toggleLum,
  toggleShape,
} from "./mask-keys";
import type { Values } from "./mask-keys";

export interface LocalAdjustmentsProps {
  params: Params;
  onParams: (values: Values) => void;
  pointPick: "plus" | "minus" | null;
  onPointPick: (mode: "plus" | "minus" | null) => void;
  maskView: boolean;
  onMaskView: (on: boolean) => void;
  aiAvailable: boolean;
  onAiKind: (kind: number) => void;
}

const HELP =
  "Limit this filter to part of the photo. Tools can be combined:\n• Control point / minus point — click the photo; similar colours around it\n• Ellipse, Gradient — drag their handles on the photo\n• Sky, Depth — AI finds the sky or a band of distances\n• Brightness — only the highlights, midtones or shadows (also on top of the other tools)\nNo tool on = the whole photo.";

export function LocalAdjustments(p: LocalAdjustmentsProps) {
  const m = maskTools(p.params);
  const points = pointSlots({ parameters: p.params });
  const full = points.length >= 8;
  const kind = m.ai ? m.aiKind : 0;
  const anyOn = anyToolOn(p.params);
  const shapes = [m.ellipse, m.gradient, m.points, m.ai].filter(Boolean).length;
  const overlap = param(p.params, "maskCombine", 0) >= 0.5;
  const end = (values: Values) => {
    p.onPointPick(null);
    p.onParams(values);
  };
  const slider = (label: string, key: string, def: number) => (
    <SliderControl
      key={key}
      label={t(label)}
      value={param(p.params, key, def)}
      min={0}
      max={100}
      step={1}
      defaultValue={def}
      onChange={(v) => p.onParams({ [key]: v })}
    />
  );
  const tool = (icon: string, title: string, active: boolean, onClick: () => void, disabled = false) => (
    <Btn
      className={classNames("la-tool", active && "is-active")}
      data-tool={icon}
      title={title}
      aria-label={title}
      disabled={disabled}
      onClick={onClick}
    >
      <Icon name={icon} tone={active ? "gold" : "gray"} />
    </Btn>
  );

  return (
    <div className="la-box">
      <div className="la-head">
        <span className="la-title">{t("Local Adjustments")}</span>
        <span className="la-help" title={t(HELP)}>
          ?
        </span>
      </div>
      <div className="la-tools">
        {tool(
          "la-point",
          t("Control point: click the photo — the filter applies to similar colours around it"),
          p.pointPick === "plus" || (m.points && points.some((x) => !x.minus)),
          () => p.onPointPick(p.pointPick === "plus" ? null : "plus"),
          full,
        )}
        {tool(
          "la-point-minus",
          t("Minus point: click the photo — keeps the filter OFF similar colours there"),
          p.pointPick === "minus" || points.some((x) => x.minus),
          () => p.onPointPick(p.pointPick === "minus" ? null : "minus"),
          full,
        )}
        {tool("la-ellipse", t("Ellipse — drag its handles on the photo"), m.ellipse, () =>
          end(toggleShape(p.params, "ellipse")),
        )}
        {tool(
          "la-gradient",
          t("Gradient — full effect at the solid line, none at the dotted one"),
          m.gradient,
          () => end(toggleShape(p.params, "gradient")),
        )}
        {p.aiAvailable && (
          <>
            {tool("la-sky", t("AI: the sky only"), kind === 1, () => {
              p.onPointPick(null);
              p.onAiKind(aiButtonKind(p.params, 1));
            })}
            {tool(
              "la-depth",
              t("AI depth: a band of distances — e.g. only the rocks in front, or only the far hills"),
              kind === 2,
              () => {
                p.onPointPick(null);
                p.onAiKind(aiButtonKind(p.params, 2));
              },
            )}
            {tool(
              "la-person",
              t("AI person: skin, face, hair, clothes, the whole person or the background"),
              kind >= 3 && kind <= 21,
              () => {
                p.onPointPick(null);
                p.onAiKind(aiButtonKind(p.params, 3));
              },
            )}
            {tool(
              "la-focus",
              t(
                "In focus: the sharp subject the camera focused on (a bird, a flower, a face) — invert for the blurred background. On a noisy photo, use it after AI Denoise.",
              ),
              kind === FOCUS_KIND,
              () => {
                p.onPointPick(null);
                p.onAiKind(aiButtonKind(p.params, FOCUS_KIND));
              },
            )}
          </>
        )}
        {tool(
          "la-lum",
          t("Luminosity mask: only the highlights, midtones or shadows — like luminosity masks in Photoshop"),
          m.lum,
          () => end(toggleLum(p.params)),
        )}
      </div>
      {kind >= 3 && kind <= 21 && (
        <div className="la-parts">
          {PERSON_PARTS.map(([k, label, tip]) => (
            <Btn
              key={k}
              className={classNames("choice", kind === k && "is-active")}
              title={t(tip)}
              onClick={() => p.onAiKind(k)}
            >
              {t(label)}
            </Btn>
          ))}
        </div>
      )}
      {anyOn && (
        <div className="la-actions">
          <Btn
            className={classNames("la-tool", p.maskView && "is-active")}
            title={t("Show the mask: white = full effect, black = none")}
            aria-label={t("Show the mask: white = full effect, black = none")}
            onClick={() => p.onMaskView(!p.maskView)}
          >
            <Icon name="mask" tone={p.maskView ? "gold" : "gray"} />
          </Btn>
          <Btn
            className={classNames("la-tool", param(p.params, "maskInvert", 0) >= 0.5 && "is-active")}
            title={t("Invert: apply everywhere except the selected area")}
            onClick={() => {
              p.onPointPick(null);
              p.onParams({ maskInvert: param(p.params, "maskInvert", 0) >= 0.5 ? 0 : 1 });
            }}
          >
            <Icon name="la-invert" />
          </Btn>
          {shapes > 1 && (
            <Btn
              className="la-tool"
              title={
                overlap
                  ? t("Overlap: only where the tools meet — click for Add")
                  : t("Add: the tools' areas together — click for Overlap")
              }
              onClick={() => {
                p.onPointPick(null);
                p.onParams({ maskCombine: overlap ? 0 : 1 });
              }}
            >
              <Icon name={overlap ? "la-overlap" : "la-add"} />
            </Btn>
          )}
          <span className="la-spacer" />
          <Btn
            className="la-tool"
            title={t("Remove all local adjustments — the filter applies to the whole photo")}
            onClick={() => {
              end(removeAll());
              p.onMaskView(false);
            }}
          >
            <Icon name="trash" />
          </Btn>
        </div>
      )}
      {p.pointPick && (
        <div className="la-hint">
          {p.pointPick === "minus"
            ? t("Click where the filter should NOT apply…")
            : t("Click the colour / area the filter should apply to…")}
        </div>
      )}
      {m.lum && (
        <div className="filter-group">
          <div className="la-parts">
            {LUM_BAND_BUTTONS.map(([label, lo, hi]) => (
              <Btn
                key={label}
                className={classNames(
                  "choice",
                  param(p.params, "maskLumLo", 60) === lo &&
                    param(p.params, "maskLumHi", 100) === hi &&
                    "is-active",
                )}
                onClick={() => p.onParams({ maskLumLo: lo, maskLumHi: hi })}
              >
                {t(label)}
              </Btn>
            ))}
          </div>
          {slider("Brightness from", "maskLumLo", 60)}
          {slider("Brightness to", "maskLumHi", 100)}
          {slider("Tone softness", "maskLumSoft", 25)}
        </div>
      )}
      {m.ellipse && slider("Ellipse feather", "maskFeather", 50)}
      {kind === 2 && (
        <div className="filter-group">
          {slider("Nearest", "maskDepthNear", 100)}
          {slider("Farthest", "maskDepthFar", 60)}
          {slider("Depth softness", "maskDepthSoft", 20)}
        </div>
      )}
      {m.points && points.length > 0 && (
        <div className="mask-points">
          {slider("Colour range", "maskRange", 40)}
          {points.map((pt, n) => (
            <div key={pt.index} className="mask-point-row">
              <span
                className={classNames("mask-point-tag", pt.minus && "is-minus")}
                title={pt.minus ? t("Minus point") : t("Control point")}
              >
                {pt.minus ? "−" : "+"}
              </span>
              <SliderControl
                label={t("Point {n} size", { n: n + 1 })}
                value={Math.round(pt.size * 100)}
                min={1}
                max={100}
                step={1}
                defaultValue={pt.minus ? 8 : 15}
                onChange={(v) => p.onParams({ [`maskP${pt.index}S`]: v })}
              />
              <Btn
                className="mini-btn mask-point-remove"
                title={t("Remove this point")}
                onClick={() => p.onParams(removePoint(p.params, pt.index))}
              >
                ×
              </Btn>
            </div>
          ))}
        </div>
      )}
    </div>
  );
}

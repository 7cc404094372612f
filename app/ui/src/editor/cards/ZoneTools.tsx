// The light-zones card's tools: add, copy and remove zones, the zone chips, and the sliders of
// the selected zone.
import React from "react";
import { Btn, classNames, SliderControl } from "../../controls";
import { MAX_ZONES, ZONE_FIELDS, zoneKey, zoneSlots } from "../../engine/adjust/light-zones";
import { t } from "../../i18n";
import { railFor } from "../basic-panel-math";
import { param } from "../guides";
import type { Params } from "../guides";

export interface ZoneToolsProps {
  params: Params;
  selected: number | null;
  adding: boolean;
  onAdd: () => void;
  onDuplicate: () => void;
  onRemove: () => void;
  onSelect: (zone: number) => void;
  onParams: (values: Record<string, number>) => void;
  onReset: () => void;
}

const SLIDERS: ReadonlyArray<[string, string, string?]> = [
  ["Exposure", "Exposure"],
  ["Contrast", "Contrast"],
  ["Highlights", "Highlights"],
  ["Shadows", "Shadows"],
  ["Temperature", "Temp", railFor("temperature")],
  ["Tint", "Tint", "linear-gradient(to right, #3fae4a, #8f8f8f, #c23fb5)"],
  ["Saturation", "Sat"],
  ["Clarity", "Clarity"],
  ["Sharpness", "Sharp"],
  ["Color", "Hue", "linear-gradient(to right, red, yellow, lime, cyan, blue, magenta, red)"],
  ["Color amount", "Color"],
  ["Feather", "Feather"],
];

export function ZoneTools(p: ZoneToolsProps) {
  const used = zoneSlots(p.params);
  const full = used.length >= MAX_ZONES;
  const z = p.selected;
  const number = z === null ? 0 : used.indexOf(z) + 1;
  const flag = (field: string) => z !== null && param(p.params, zoneKey(z, field), 0) >= 0.5;
  return (
    <div className="card-tools zone-tools">
      <div className="zone-actions">
        <Btn
          className={classNames("tool-chip", p.adding && "is-active")}
          disabled={full && !p.adding}
          title={t("Click the photo where the new zone goes")}
          onClick={p.onAdd}
        >
          {p.adding ? t("Click the photo… (Esc)") : t("Add zone")}
        </Btn>
        <Btn
          className="tool-chip"
          disabled={z === null || full}
          title={t("A copy of the selected zone, next to it")}
          onClick={p.onDuplicate}
        >
          {t("Duplicate")}
        </Btn>
        <Btn
          className="tool-chip"
          disabled={z === null}
          title={t("Remove the selected zone")}
          onClick={p.onRemove}
        >
          {t("Remove")}
        </Btn>
      </div>
      <div className="zone-chips">
        {used.map((i, n) => (
          <Btn
            key={i}
            className={classNames(
              "zone-chip",
              i === z && "is-on",
              param(p.params, zoneKey(i, "Hide"), 0) >= 0.5 && "is-hidden",
            )}
            title={t("Zone {n}", { n: n + 1 })}
            onClick={() => p.onSelect(i)}
          >
            {n + 1}
          </Btn>
        ))}
        <span className="tool-count">
          {used.length > 0
            ? t("{n} of 10 zones", { n: used.length })
            : t("No zones yet: click Add zone, then the photo.")}
        </span>
      </div>
      {z !== null && (
        <div className="filter-group">
          <div className="zone-actions">
            <span className="zone-head">{t("Zone {n}", { n: number })}</span>
            <Btn
              className={classNames("tool-chip", flag("Invert") && "is-active")}
              title={t("Apply this zone's settings outside the ellipse instead of inside")}
              onClick={() => p.onParams({ [zoneKey(z, "Invert")]: flag("Invert") ? 0 : 1 })}
            >
              {t("Outside")}
            </Btn>
            <Btn
              className={classNames("tool-chip", flag("Hide") && "is-active")}
              title={t("Turn this zone off for a moment to compare")}
              onClick={() => p.onParams({ [zoneKey(z, "Hide")]: flag("Hide") ? 0 : 1 })}
            >
              {t("Hide")}
            </Btn>
            <Btn
              className="tool-chip"
              title={t("Set this zone's light and colour back to zero")}
              onClick={p.onReset}
            >
              {t("Reset zone")}
            </Btn>
          </div>
          {SLIDERS.map(([label, field, gradient]) => {
            const f = ZONE_FIELDS.find((x) => x.name === field);
            if (!f) return null;
            const missing = z === 0 && field === "Exposure" ? 0.5 : f.default;
            return (
              <SliderControl
                key={field}
                label={t(label)}
                value={param(p.params, zoneKey(z, field), missing)}
                min={f.min}
                max={f.max}
                step={f.step}
                defaultValue={f.default}
                decimals={field === "Exposure" ? 2 : 0}
                gradient={gradient}
                onChange={(v) => p.onParams({ [zoneKey(z, field)]: v })}
              />
            );
          })}
        </div>
      )}
    </div>
  );
}

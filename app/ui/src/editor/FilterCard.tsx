// One step of the edit as a card: switch, name and subtitle, move/reset/remove/collapse buttons,
// and the body with the step's controls and its opacity.
import React from "react";
import { Btn, classNames, Icon, SliderControl, useKeyedHandler, useStableHandlers } from "../controls";
import { effectRegistry } from "../engine";
import type { ParameterSpec } from "../engine";
import { t, useLang } from "../i18n";
import { BasicPanel } from "./BasicPanel";
import type { BasicPanelProps } from "./BasicPanel";
import { catalogGroup, catalogName } from "./stack";
import type { Step } from "./stack";

export interface FilterCardProps {
  step: Step;
  first: boolean;
  last: boolean;
  only: boolean;
  edited: boolean;
  collapsed: boolean;
  onToggle: () => void;
  onMove: (delta: -1 | 1) => void;
  onReset: () => void;
  onRemove: () => void;
  onCollapse: () => void;
  onParam: (key: string, value: number) => void;
  onParams: (values: Record<string, number>) => void;
  onOpacity: (opacity: number) => void;
  basic?: Omit<BasicPanelProps, "params" | "onChange" | "onReset">;
  extra?: React.ReactNode;
}

const STRUCTURE_GROUPS = [
  ["structure", "fineDetail", "mediumDetail", "largeDetail"],
  ["strength"],
  ["haloProtection", "highlightProtection", "shadowProtection"],
];
const HIDDEN_KEYS = new Set(["areaX", "areaY", "area"]);

function numberOf(values: Record<string, unknown>, key: string, row: ParameterSpec): number {
  const v = values[key];
  return typeof v === "number" && Number.isFinite(v) ? v : row.default;
}

function ParamControl({
  name,
  row,
  value,
  onChange,
}: {
  name: string;
  row: ParameterSpec;
  value: number;
  onChange: (v: number) => void;
}) {
  if (row.choices && row.choices.length > 0) {
    return (
      <div className="choice-row" data-param={name}>
        <span className="slider-label">{row.label}</span>
        <div className="choice-seg">
          {row.choices.map((c, i) => (
            <Btn
              key={c}
              className={classNames("choice", value === row.min + i && "is-active")}
              onClick={() => onChange(row.min + i)}
            >
              {t(c)}
            </Btn>
          ))}
        </div>
      </div>
    );
  }
  return (
    <SliderControl
      label={row.label}
      value={value}
      min={row.min}
      max={row.max}
      step={row.step}
      defaultValue={row.default}
      decimals={row.step < 1 ? 2 : 0}
      unit={row.unit && row.unit !== "%" ? row.unit : undefined}
      gradient={row.gradient}
      ends={row.ends ? [t(row.ends[0]), t(row.ends[1])] : undefined}
      onChange={onChange}
    />
  );
}

// Drawn again only when a property or the language changes: the editing screen keeps each card's
// callbacks, tool blocks and panel settings while they stay the same, so a new preview or a busy
// mark leaves the cards alone and a slider move redraws only its own card.
export const FilterCard = React.memo(FilterCardView);

function FilterCardView(p: FilterCardProps) {
  useLang();
  const { step } = p;
  const known = effectRegistry.has(step.effectId);
  const definition = known ? effectRegistry.get(step.effectId) : null;
  const values = definition
    ? (definition.validate(step.parameters) as Record<string, unknown>)
    : step.parameters;
  const name = catalogName(step.effectId) ?? step.effectId;
  const subtitle =
    step.source ??
    (step.effectId === "core.basic"
      ? t("Essential adjustments")
      : catalogGroup(step.effectId)
        ? t(catalogGroup(step.effectId)!)
        : t("Custom"));

  const changeOf = useKeyedHandler(p.onParam);
  const { onOpacityPercent } = useStableHandlers({ onOpacityPercent: (v: number) => p.onOpacity(v / 100) });
  const control = (key: string) => {
    const row = definition?.parameters[key];
    if (!row || row.hidden) return null;
    return (
      <ParamControl
        key={key}
        name={key}
        row={row}
        value={numberOf(values, key, row)}
        onChange={changeOf(key)}
      />
    );
  };

  let body: React.ReactNode = null;
  if (step.effectId === "core.basic") {
    body = (
      <BasicPanel
        {...p.basic}
        params={values as Record<string, number>}
        onChange={p.onParam}
        onReset={(keys) =>
          p.onParams(Object.fromEntries(keys.map((k) => [k, definition?.parameters[k]?.default ?? 0])))
        }
      />
    );
  } else if (step.effectId === "core.structure") {
    body = STRUCTURE_GROUPS.map((keys, i) => (
      <div key={i} className="filter-group">
        {keys.map(control)}
      </div>
    ));
  } else if (definition) {
    body = (
      <div className="filter-group">
        {Object.keys(definition.parameters)
          .filter((k) => !HIDDEN_KEYS.has(k))
          .filter((k) => k !== "areaSize" || Number(values.area) >= 0.5)
          .map(control)}
      </div>
    );
  }

  return (
    <div
      className={classNames("filter-card", !step.enabled && "is-off")}
      data-effect={step.effectId}
      data-step={step.id}
    >
      <div className="filter-title">
        <Btn
          className={classNames("checkbox", step.enabled && "is-on")}
          role="checkbox"
          aria-checked={step.enabled}
          title={step.enabled ? t("Turn filter off") : t("Turn filter on")}
          onClick={p.onToggle}
        />
        <div className="filter-name" onClick={p.onCollapse}>
          <span className="filter-name-text">{name}</span>
          <span className="filter-note">
            {subtitle}
            {p.edited ? " · " + t("edited") : ""}
          </span>
        </div>
        <Btn
          className="mini-btn"
          disabled={p.first}
          title={t("Move up (applies earlier)")}
          onClick={() => p.onMove(-1)}
        >
          <Icon name="move-up" />
        </Btn>
        <Btn
          className="mini-btn"
          disabled={p.last}
          title={t("Move down (applies later)")}
          onClick={() => p.onMove(1)}
        >
          <Icon name="move-down" />
        </Btn>
        <Btn
          className="mini-btn"
          disabled={!p.edited}
          title={t("Back to the values this filter started with")}
          onClick={p.onReset}
        >
          <Icon name="reset" />
        </Btn>
        <Btn className="mini-btn" disabled={p.only} title={t("Remove filter")} onClick={p.onRemove}>
          <Icon name="trash" />
        </Btn>
        <Btn className="mini-btn" title={p.collapsed ? t("Expand") : t("Collapse")} onClick={p.onCollapse}>
          <Icon name={p.collapsed ? "chev-right" : "chev-down"} />
        </Btn>
      </div>
      {!p.collapsed && (
        <div className="filter-body">
          {body}
          {p.extra}
          <div className="filter-group">
            <SliderControl
              label={t("Opacity")}
              value={Math.round(step.opacity * 100)}
              min={0}
              max={100}
              step={1}
              defaultValue={100}
              unit="%"
              onChange={onOpacityPercent}
            />
          </div>
        </div>
      )}
    </div>
  );
}

// The right-hand list of filter cards with its header: count, halo button, add menu and the note
// naming the preset the edit started from. The cards' first-seen copies and collapsed states are
// the screen's: the list is taken off the page while the panel is hidden.
import React, { useState } from "react";
import { Btn, classNames, Icon, useKeyedHandler } from "../controls";
import { t } from "../i18n";
import { AddMenu } from "./AddMenu";
import { FilterCard } from "./FilterCard";
import type { FilterCardProps } from "./FilterCard";
import { cardEdited, halosFixed, hasHaloGuard } from "./stack";
import type { Step } from "./stack";

export interface EditStackProps {
  steps: Step[];
  presetName: string | null;
  editedAgainstPreset: boolean;
  onAdd: (effectId: string) => void;
  onToggleHalos: () => void;
  // Each step as the screen first held it, and the collapsed cards.
  firstSeen: Record<string, Step>;
  collapsed: Record<string, boolean>;
  onReset: (id: string) => void;
  onCollapse: (id: string) => void;
  cardProps: (
    step: Step,
  ) => Pick<
    FilterCardProps,
    "onToggle" | "onMove" | "onRemove" | "onParam" | "onParams" | "onOpacity" | "basic" | "extra"
  >;
}

export function EditStack(p: EditStackProps) {
  const [menuOpen, setMenuOpen] = useState(false);
  const anyHalo = p.steps.some((s) => hasHaloGuard(s.effectId));
  const resetOf = useKeyedHandler(p.onReset);
  const collapseOf = useKeyedHandler(p.onCollapse);
  const fixed = halosFixed(p.steps);

  return (
    <div className="filter-list">
      <div className="filters-head">
        <span>{t("FILTERS")}</span>
        <span className="filters-count">{p.steps.length}</span>
        <span style={{ flex: "1 1 auto" }} />
        {anyHalo && (
          <Btn
            className={classNames("halo-btn", fixed && "is-on")}
            onClick={p.onToggleHalos}
            title={
              fixed
                ? t("Halo guard is on for every filter that can make halos — click to turn it off")
                : t(
                    "Fix halos: stop bright or dark rims around branches, buildings and horizons (Halo guard on every filter that can make them)",
                  )
            }
          >
            {fixed ? t("Halos fixed") : t("Fix halos")}
          </Btn>
        )}
        <Btn className="add-btn" title={t("Add a filter")} onClick={() => setMenuOpen(!menuOpen)}>
          <Icon name="plus" />
        </Btn>
      </div>
      <div className="stack-note">
        {(p.presetName ?? t("Custom")) +
          (p.editedAgainstPreset ? " · " + t("edited") : "") +
          " — " +
          t("filters apply top to bottom")}
      </div>
      {menuOpen && (
        <AddMenu
          onAdd={(id) => {
            setMenuOpen(false);
            p.onAdd(id);
          }}
        />
      )}
      {p.steps.map((step, i) => {
        const edited = cardEdited(step, p.firstSeen[step.id]);
        const isCollapsed = p.collapsed[step.id] === true;
        return (
          <FilterCard
            key={step.id}
            step={step}
            first={i === 0}
            last={i === p.steps.length - 1}
            only={p.steps.length <= 1}
            edited={edited}
            collapsed={isCollapsed}
            onReset={resetOf(step.id)}
            onCollapse={collapseOf(step.id)}
            {...p.cardProps(step)}
          />
        );
      })}
    </div>
  );
}

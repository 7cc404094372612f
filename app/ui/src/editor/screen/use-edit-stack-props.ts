// What the edit stack needs from the editing screen: the steps and the active preset's name, and
// for each card its callbacks (each runs an action of the screen's table), its on-photo tools and, on a basic step, the histogram, the colour
// pick and Auto. Each card's callbacks and basic-step state keep their identity while they stay
// the same, so that a card is drawn again only when its own step or tools change.
import { useMemo } from "react";
import type React from "react";
import { useKeyedMemo, useStableHandlers } from "../../controls";
import type { EditStackProps } from "../EditStack";
import type { FilterCardProps } from "../FilterCard";
import type { Step } from "../stack";
import type { ScreenActions } from "./screen-actions";

export interface EditStackInput {
  steps: Step[];
  presetName: string | null;
  editedAgainstPreset: boolean;
  actions: ScreenActions;
  // The card's on-photo tools.
  cardExtra: (step: Step) => React.ReactNode;
  // The basic step's tone curve histogram.
  histogramUrl: string | null;
  autoTone: { autoStep: string | null; runAuto: (id: string) => Promise<void> };
}

export function useEditStackProps(input: EditStackInput): EditStackProps {
  const {
    steps,
    actions: { dispatch, store },
    histogramUrl,
    autoTone: { autoStep },
  } = input;
  const { firstSeen, collapsed, picks, picked } = store.get();
  const pickStep = picks.color;
  const basicActions = useStableHandlers({
    pickColor: (id: string) => void dispatch("togglePick", { mode: "color", id }),
    auto: (id: string) => void input.autoTone.runAuto(id),
  });
  const stackActions = useMemo(
    () => ({
      onAdd: (effectId: string) => void dispatch("addFilter", effectId),
      onToggleHalos: () => void dispatch("toggleHalos"),
      onReset: (id: string) => void dispatch("resetStep", id),
      onCollapse: (id: string) => void dispatch("toggleCollapsed", id),
    }),
    [dispatch],
  );
  const keepCardCallbacks = useKeyedMemo<ReturnType<typeof cardCallbacks>>();
  const cardCallbacks = (id: string) => ({
    onToggle: () => void dispatch("toggleStep", id),
    onMove: (by: -1 | 1) => void dispatch("moveStep", { id, by }),
    onRemove: () => void dispatch("removeStep", id),
    onParam: (key: string, value: number) => void dispatch("stepParams", { id, values: { [key]: value } }),
    onParams: (values: Record<string, number>) => void dispatch("stepParams", { id, values }),
    onOpacity: (opacity: number) => void dispatch("stepOpacity", { id, opacity }),
  });
  const keepBasic = useKeyedMemo<NonNullable<FilterCardProps["basic"]>>();
  const cardProps: EditStackProps["cardProps"] = (step) => {
    const pickingColor = pickStep === step.id;
    const pickedColor = picked && picked.step === step.id ? picked : null;
    const autoBusy = autoStep === step.id;
    return {
      ...keepCardCallbacks(step.id, [], () => cardCallbacks(step.id)),
      extra: input.cardExtra(step),
      basic:
        step.effectId !== "core.basic"
          ? undefined
          : keepBasic(step.id, [histogramUrl, pickingColor, pickedColor, autoBusy], () => ({
              histogramUrl,
              pickingColor,
              pickedColor,
              autoBusy,
              onPickColor: () => basicActions.pickColor(step.id),
              onAuto: () => basicActions.auto(step.id),
            })),
    };
  };
  return {
    steps,
    presetName: input.presetName,
    editedAgainstPreset: input.editedAgainstPreset,
    firstSeen,
    collapsed,
    ...stackActions,
    cardProps,
  };
}

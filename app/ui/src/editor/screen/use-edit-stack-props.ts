// What the edit stack needs from the editing screen: the steps and the active preset's name, and
// for each card its callbacks, its on-photo tools and, on a basic step, the histogram, the colour
// pick and Auto. Each card's callbacks and basic-step state keep their identity while they stay
// the same, so that a card is drawn again only when its own step or tools change.
import type React from "react";
import { useKeyedMemo, useStableHandlers } from "../../controls";
import type { EditStackProps } from "../EditStack";
import type { FilterCardProps } from "../FilterCard";
import { moveStep, removeStep, setParameters, toggleHalos, updateStep } from "../stack";
import type { Step } from "../stack";
import type { PickedColor } from "./use-color-pick";

export interface EditStackInput {
  steps: Step[];
  presetName: string | null;
  editedAgainstPreset: boolean;
  changeSteps: (change: (s: Step[]) => Step[]) => void;
  addFilter: (effectId: string) => void;
  setSelected: (id: string | null) => void;
  setCollapsed: (collapsed: Record<string, boolean>) => void;
  // The card's on-photo tools.
  cardExtra: (step: Step) => React.ReactNode;
  // The basic step's tone curve histogram.
  histogramUrl: string | null;
  colorPick: { pickStep: string | null; picked: PickedColor | null; togglePick: (id: string) => void };
  autoTone: { autoStep: string | null; runAuto: (id: string) => Promise<void> };
}

export function useEditStackProps(input: EditStackInput): EditStackProps {
  const {
    steps,
    changeSteps,
    setSelected,
    histogramUrl,
    colorPick: { pickStep, picked },
    autoTone: { autoStep },
  } = input;
  const cardActions = useStableHandlers({
    toggle: (id: string) => changeSteps((s) => updateStep(s, id, (x) => ({ ...x, enabled: !x.enabled }))),
    move: (id: string, d: -1 | 1) => changeSteps((s) => moveStep(s, id, d)),
    remove: (id: string) => changeSteps((s) => removeStep(s, id)),
    params: (id: string, values: Record<string, number>) => {
      setSelected(id);
      changeSteps((s) => setParameters(s, id, values));
    },
    opacity: (id: string, opacity: number) =>
      changeSteps((s) => updateStep(s, id, (x) => ({ ...x, opacity }))),
    pickColor: (id: string) => input.colorPick.togglePick(id),
    auto: (id: string) => void input.autoTone.runAuto(id),
  });
  const keepCardCallbacks = useKeyedMemo<ReturnType<typeof cardCallbacks>>();
  const cardCallbacks = (id: string) => ({
    onToggle: () => cardActions.toggle(id),
    onMove: (d: -1 | 1) => cardActions.move(id, d),
    onRemove: () => cardActions.remove(id),
    onParam: (key: string, value: number) => cardActions.params(id, { [key]: value }),
    onParams: (values: Record<string, number>) => cardActions.params(id, values),
    onOpacity: (opacity: number) => cardActions.opacity(id, opacity),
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
              onPickColor: () => cardActions.pickColor(step.id),
              onAuto: () => cardActions.auto(step.id),
            })),
    };
  };
  return {
    steps,
    presetName: input.presetName,
    editedAgainstPreset: input.editedAgainstPreset,
    onAdd: input.addFilter,
    onToggleHalos: () => changeSteps(toggleHalos),
    onSteps: changeSteps,
    onSelect: setSelected,
    onCollapsed: input.setCollapsed,
    cardProps,
  };
}

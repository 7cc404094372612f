// The edit as the editing screen keeps it: a list of steps, with the operations that replace it
// by a new list, the signature that tells two edits apart, and the page pipeline it renders.
import { effectRegistry, FILTER_CATALOG, ImagePipeline, isBasicIdentity, makeStep } from "../engine";
import type { ParameterValue, PipelineStep } from "../engine";

export interface Step extends PipelineStep {
  source?: string;
}

// What the stack needs of a preset: its name and its steps.
export interface PresetSteps {
  name: string;
  steps: readonly PipelineStep[];
}

let counter = 0;

export function newStepId(effectId: string, now: number = Date.now()): string {
  counter += 1;
  return `${effectId}-${now}-${counter}`;
}

// A default step of an effect; an effect that only the native engine defines starts with no
// parameters, so that the engine's defaults apply.
export function defaultStep(effectId: string): Step {
  if (!effectRegistry.has(effectId)) {
    return { id: newStepId(effectId), effectId, enabled: true, opacity: 1, parameters: {} };
  }
  return { ...makeStep(effectRegistry.get(effectId)), id: newStepId(effectId) };
}

// The steps of a preset with new ids, a default "core.basic" step first when it has none.
export function stackForPreset(preset: PresetSteps | null): Step[] {
  const steps: Step[] = (preset?.steps ?? []).map((s) => ({
    id: newStepId(s.effectId),
    effectId: s.effectId,
    enabled: s.enabled,
    opacity: s.opacity,
    parameters: { ...s.parameters },
    source: preset?.name,
  }));
  // The default structure step only where the page can render it too: a step the page pipeline
  // does not know would fail every render that is not wholly native.
  if (!preset && effectRegistry.has("core.structure")) steps.push(defaultStep("core.structure"));
  if (!steps.some((s) => s.effectId === "core.basic")) steps.unshift(defaultStep("core.basic"));
  return steps;
}

function validated(step: PipelineStep): Record<string, ParameterValue> {
  if (!effectRegistry.has(step.effectId)) return { ...step.parameters };
  return effectRegistry.get(step.effectId).validate(step.parameters) as Record<string, ParameterValue>;
}

export function isIdentityBasic(step: PipelineStep): boolean {
  return (
    step.effectId === "core.basic" && step.enabled && step.opacity === 1 && isBasicIdentity(validated(step))
  );
}

export function stackSignature(steps: readonly PipelineStep[]): string {
  return JSON.stringify(
    steps.filter((s) => !isIdentityBasic(s)).map((s) => [s.effectId, s.enabled, s.opacity, validated(s)]),
  );
}

export function makePipeline(steps: readonly PipelineStep[]): ImagePipeline {
  const pipeline = new ImagePipeline(effectRegistry);
  pipeline.setSteps(
    steps.map(({ id, effectId, enabled, opacity, parameters }) => ({
      id,
      effectId,
      enabled,
      opacity,
      parameters,
    })),
  );
  return pipeline;
}

export function catalogName(effectId: string): string | null {
  return FILTER_CATALOG.find((e) => e.id === effectId)?.name ?? null;
}

export function catalogGroup(effectId: string): string | null {
  return FILTER_CATALOG.find((e) => e.id === effectId)?.group ?? null;
}

// The step that "Add filter" appends for an effect.
export function addedStep(effectId: string, firstPreset: PresetSteps | null): Step {
  if (effectId === "core.structure") {
    const fromPreset = stackForPreset(firstPreset).find((s) => s.effectId === "core.structure");
    if (fromPreset) {
      const { source: _source, ...rest } = fromPreset;
      return rest;
    }
  }
  return defaultStep(effectId);
}

export function moveStep(steps: readonly Step[], id: string, delta: -1 | 1): Step[] {
  const i = steps.findIndex((s) => s.id === id);
  const j = i + delta;
  if (i < 0 || j < 0 || j >= steps.length) return [...steps];
  const out = [...steps];
  [out[i], out[j]] = [out[j], out[i]];
  return out;
}

export function updateStep(steps: readonly Step[], id: string, change: (s: Step) => Step): Step[] {
  return steps.map((s) => (s.id === id ? change(s) : s));
}

export function setParameters(
  steps: readonly Step[],
  id: string,
  values: Record<string, ParameterValue>,
): Step[] {
  return updateStep(steps, id, (s) => ({ ...s, parameters: { ...s.parameters, ...values } }));
}

export function removeStep(steps: readonly Step[], id: string): Step[] {
  if (steps.length <= 1) return [...steps];
  return steps.filter((s) => s.id !== id);
}

// A card counts as edited when its step differs from the copy first seen.
export function cardEdited(step: Step, first: Step | undefined): boolean {
  if (!first) return false;
  return stackSignature([step]) !== stackSignature([first]) || step.opacity !== first.opacity;
}

export function hasHaloGuard(effectId: string): boolean {
  return effectRegistry.has(effectId) && "haloGuard" in effectRegistry.get(effectId).parameters;
}

// True when every step that can make halos has its guard at 50 or more.
export function halosFixed(steps: readonly Step[]): boolean {
  const guarded = steps.filter((s) => hasHaloGuard(s.effectId));
  return guarded.length > 0 && guarded.every((s) => Number(validated(s).haloGuard) >= 50);
}

export function toggleHalos(steps: readonly Step[]): Step[] {
  const value = halosFixed(steps) ? 0 : 80;
  return steps.map((s) =>
    hasHaloGuard(s.effectId) ? { ...s, parameters: { ...s.parameters, haloGuard: value } } : s,
  );
}

export const AUTO_TONE_KEYS = [
  "exposure",
  "contrast",
  "highlights",
  "shadows",
  "whites",
  "blacks",
  "wbTemperature",
  "wbTint",
  "temperature",
  "tint",
  "vibrance",
  "dehaze",
  "clarity",
] as const;

export interface AutoToneReply {
  scene?: string;
  values?: Record<string, unknown>;
}

// The basic values the automatic tone sets: every listed key, 0 when the reply leaves it out.
export function autoToneValues(reply: AutoToneReply | null): Record<string, number> {
  const values = reply?.values ?? {};
  const out: Record<string, number> = {};
  for (const key of AUTO_TONE_KEYS) {
    const v = Object.prototype.hasOwnProperty.call(values, key) ? values[key] : undefined;
    out[key] = typeof v === "number" && Number.isFinite(v) ? v : 0;
  }
  return out;
}

const MOODS: Record<string, string> = {
  night: "night photo",
  warm: "warm light",
  foggy: "soft / misty light",
};

// The status text after the automatic tone: the mood kept, or the plain text. `tr` translates.
export function autoToneMessage(
  scene: string | undefined,
  tr: (text: string, p?: Record<string, string>) => string,
): string {
  const kind = scene && Object.prototype.hasOwnProperty.call(MOODS, scene) ? MOODS[scene] : null;
  return kind
    ? tr("Auto applied — kept the mood of a {kind}.", { kind: tr(kind) })
    : tr("Auto applied — adjust any slider to taste.");
}

// The face check applies to an enabled face-shape step that changes something.
export function needsFaceCheck(steps: readonly PipelineStep[]): boolean {
  return steps.some(
    (s) =>
      s.effectId === "filter.face-shape" &&
      s.enabled &&
      Object.values(s.parameters).some((v) => typeof v === "number" && v !== 0),
  );
}

// What the status says after the face check: a note for "none" and "skin", else nothing.
export function faceCheckStatus(answer: unknown): { text: string; tone: "ok" | "error" } | null {
  if (answer === "none") {
    return {
      text: "Face Shape: no face was found in this photo, so it changes nothing. It needs a face seen from the front or at most half turned.",
      tone: "error",
    };
  }
  if (answer === "skin") {
    return {
      text: "Face Shape: the face is partly hidden (sunglasses or a turned face), so only Slim face, V-line, Chin and Forehead work on this photo.",
      tone: "ok",
    };
  }
  return null;
}

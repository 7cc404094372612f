// What the Local Adjustments panel writes on a step: tool flags with their defaults, AI kinds and
// the analysis they need, removal; and the AI area steps with the payloads sent for each kind.
import { aiDefaults, FOCUS_KIND, lumDefaults, shapeDefaults } from "../../engine/masks";
import { param, pointSlots } from "../guides";
import type { Params } from "../guides";

export { FOCUS_KIND } from "../../engine/masks";
export type Values = Record<string, number>;
export type Shape = "ellipse" | "gradient";

export const LUM_BAND_BUTTONS: ReadonlyArray<[string, number, number]> = [
  ["Highlights", 60, 100],
  ["Midtones", 30, 70],
  ["Shadows", 0, 35],
];

export const PERSON_PARTS: ReadonlyArray<[number, string, string]> = [
  [3, "Skin", "Face and body skin"],
  [4, "Face", "Face skin only"],
  [5, "Hair", "Hair"],
  [6, "Clothes", "Clothes"],
  [7, "Person", "The whole person"],
  [8, "Background", "Everything except the person"],
  [9, "Behind", "Behind the person, more the further away — like a real lens (uses depth too)"],
  [10, "Eyes", "Both eyes (AI face points)"],
  [11, "Lips", "The lips (AI face points)"],
  [12, "Teeth", "Inside the mouth — for whitening (AI face points)"],
  [13, "Under eyes", "Below the lower lids — dark circles and bags (AI face points)"],
  [14, "Eyelids", "Above the upper lids — eyeshadow (AI face points)"],
  [15, "Lash line", "Along the upper lashes with a small wing — eyeliner (AI face points)"],
  [16, "Brows", "The eyebrows (AI face points)"],
  [17, "Cheeks", "The apples of the cheeks — blush (AI face points)"],
  [18, "Contour", "The sides of the face, cheekbones to jaw — contour (AI face points)"],
  [19, "Eye whites", "The whites of the eyes — for whitening (AI face points)"],
  [20, "Irises", "The coloured part of the eyes (AI face points)"],
  [21, "Smile lines", "The lines from the nose to the mouth corners (AI face points)"],
];

const on = (p: Params, key: string) => param(p, key, 0) >= 0.5;

export interface MaskTools {
  ellipse: boolean;
  gradient: boolean;
  points: boolean;
  ai: boolean;
  lum: boolean;
  aiKind: number;
}

export function maskTools(p: Params): MaskTools {
  return {
    ellipse: on(p, "maskUseEllipse"),
    gradient: on(p, "maskUseGradient"),
    points: on(p, "maskUsePoints"),
    ai: on(p, "maskUseAi"),
    lum: on(p, "maskUseLum"),
    aiKind: Math.round(param(p, "maskAiKind", 1)),
  };
}

export function anyToolOn(p: Params): boolean {
  const m = maskTools(p);
  return m.ellipse || m.gradient || m.points || m.ai || m.lum;
}

// The defaults of a tool for the keys the step does not hold yet.
function missing(p: Params, defaults: Values): Values {
  return Object.fromEntries(
    Object.entries(defaults).filter(([k]) => !Object.prototype.hasOwnProperty.call(p, k)),
  );
}

const shapeFlags = (m: MaskTools): Values => ({
  maskType: 0,
  maskUseEllipse: m.ellipse ? 1 : 0,
  maskUseGradient: m.gradient ? 1 : 0,
  maskUsePoints: m.points ? 1 : 0,
});

export function toggleShape(p: Params, shape: Shape): Values {
  const m = maskTools(p);
  const turnOn = !m[shape];
  m[shape] = turnOn;
  return { ...(turnOn ? missing(p, shapeDefaults(shape === "ellipse" ? 1 : 2)) : {}), ...shapeFlags(m) };
}

export function toggleLum(p: Params): Values {
  const m = maskTools(p);
  const turnOn = !m.lum;
  return { ...(turnOn ? missing(p, lumDefaults()) : {}), ...shapeFlags(m), maskUseLum: turnOn ? 1 : 0 };
}

export function removeAll(): Values {
  return {
    maskType: 0,
    maskUseEllipse: 0,
    maskUseGradient: 0,
    maskUsePoints: 0,
    maskUseAi: 0,
    maskUseLum: 0,
  };
}

// The kind an AI button asks for: its own, or off when it is already on (Person covers 3..21).
export function aiButtonKind(p: Params, kind: number): number {
  const m = maskTools(p);
  const current = m.ai ? m.aiKind : 0;
  const isOn = kind === 3 ? current >= 3 && current <= 21 : current === kind;
  return isOn ? 0 : kind;
}

export function chooseAiKind(p: Params, kind: number): Values {
  const m = maskTools(p);
  return {
    ...(kind !== 0 ? missing(p, aiDefaults()) : {}),
    ...shapeFlags(m),
    maskUseAi: kind !== 0 ? 1 : 0,
    ...(kind !== 0 ? { maskAiKind: kind } : {}),
  };
}

// The analysis a kind needs, with the busy text shown meanwhile (none for the focus kind).
export function analysisFor(kind: number): { depth: boolean; people: boolean; busy: string | null } {
  if (kind === FOCUS_KIND) return { depth: false, people: false, busy: null };
  const person = kind >= 3 && kind <= 21;
  return {
    depth: kind === 1 || kind === 2 || kind === 9,
    people: person,
    busy: person ? "AI is finding skin, hair and clothes…" : "AI is studying the photo (depth and sky)…",
  };
}

// The status text of an analysis answer.
export function analysisMessage(reply: unknown): { text: string; params?: Record<string, string> } {
  const r = (reply ?? {}) as { cached?: unknown; seconds?: unknown; ms?: unknown; device?: unknown };
  if (r.cached === true) return { text: "AI mask ready" };
  const seconds = typeof r.seconds === "number" ? r.seconds : typeof r.ms === "number" ? r.ms / 1000 : 0;
  return {
    text: "AI mask ready — analysed in {s} s ({device})",
    params: { s: seconds.toFixed(1), device: typeof r.device === "string" ? r.device : "CPU" },
  };
}

export function pointCount(p: Params): number {
  return pointSlots({ parameters: p }).length;
}

// Removing a point switches it off, and the points tool too when it was the only one.
export function removePoint(p: Params, index: number): Values {
  return { [`maskP${index}On`]: 0, ...(pointCount(p) <= 1 ? { maskUsePoints: 0 } : {}) };
}

// The keys written with a new point besides the point itself.
export function pointFlags(p: Params): Values {
  const m = maskTools(p);
  return {
    maskType: 0,
    maskUseEllipse: m.ellipse ? 1 : 0,
    maskUseGradient: m.gradient ? 1 : 0,
    maskUsePoints: 1,
  };
}

// AI areas: one step per AI tool, kept beside the stack.
export const AREA_KINDS = ["denoise", "sharpen", "detail"] as const;
export type AreaKind = (typeof AREA_KINDS)[number];
export const AREA_TITLES: Record<AreaKind, string> = {
  denoise: "AI Denoise",
  detail: "AI Detail",
  sharpen: "AI Sharpen",
};

export interface AreaStep {
  id: string;
  effectId: "core.basic";
  enabled: true;
  opacity: 1;
  parameters: Values;
}

// An AI area step's id is its kind after "ai-area:".
export const AREA_STEP_PREFIX = "ai-area:";
export const areaStepId = (kind: AreaKind): string => AREA_STEP_PREFIX + kind;
export const isAreaStepId = (id: string): boolean => id.startsWith(AREA_STEP_PREFIX);
export const areaKindOf = (id: string): AreaKind => id.slice(AREA_STEP_PREFIX.length) as AreaKind;

export function newAreaStep(kind: AreaKind): AreaStep {
  return {
    id: areaStepId(kind),
    effectId: "core.basic",
    enabled: true,
    opacity: 1,
    parameters: { areaOutside: 0 },
  };
}

// What is sent for a kind: the area's numbers when a tool is on, else null (the whole photo).
export function areaPayload(step: AreaStep | undefined): Values | null {
  if (!step || !anyToolOn(step.parameters)) return null;
  return Object.fromEntries(
    Object.entries(step.parameters).filter(([, v]) => typeof v === "number" && Number.isFinite(v)),
  );
}

// The kinds whose payload differs from the one last sent, in order, with payload and key.
export function areasToSend(
  areas: Partial<Record<AreaKind, AreaStep>>,
  sent: Partial<Record<AreaKind, string>>,
): Array<{ kind: AreaKind; area: Values | null; key: string }> {
  const out: Array<{ kind: AreaKind; area: Values | null; key: string }> = [];
  for (const kind of AREA_KINDS) {
    const area = areaPayload(areas[kind]);
    const key = JSON.stringify(area);
    if (key !== (sent[kind] ?? "null")) out.push({ kind, area, key });
  }
  return out;
}

export type AreaChoice = "whole" | "focus" | "background";

export function areaChoiceValues(choice: AreaChoice): Values {
  if (choice === "whole") return { ...removeAll(), maskInvert: 0 };
  return {
    ...removeAll(),
    maskUseAi: 1,
    maskAiKind: FOCUS_KIND,
    maskInvert: choice === "background" ? 1 : 0,
  };
}

export function areaChoiceActive(p: Params, choice: AreaChoice): boolean {
  const m = maskTools(p);
  if (choice === "whole") return !anyToolOn(p);
  if (!m.ai || m.aiKind !== FOCUS_KIND || m.ellipse || m.gradient || m.points) return false;
  return on(p, "maskInvert") === (choice === "background");
}

// The steps the preview renders: with the mask view on an area step, that step showing its mask
// before the stack; on a stack step, the stack with that step's copy showing its mask.
export function previewSteps<S extends { id: string; parameters: Record<string, unknown> }>(
  steps: S[],
  maskView: string | null,
  area: AreaStep | null,
): Array<S | AreaStep> {
  if (maskView && area && area.id === maskView)
    return [{ ...area, id: "ai-area-view", parameters: { ...area.parameters, maskView: 1 } }, ...steps];
  if (maskView && steps.some((s) => s.id === maskView))
    return steps.map((s) => (s.id === maskView ? { ...s, parameters: { ...s.parameters, maskView: 1 } } : s));
  return steps;
}

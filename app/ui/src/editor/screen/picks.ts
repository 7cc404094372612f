// The pick modes of the screen: a tool waiting for a click or a stroke on the photo (the point
// pick of a local adjustment, the face-area pick, the push brush, spot editing, zone adding and the
// colour mixer's colour pick), each naming the step it works for. They live in the screen's store,
// so that Escape, the stage and the cards see one copy.
import type { MixerColor } from "../color-band";
import type { Step } from "../stack";

export type PickMode = "point" | "area" | "push" | "spots" | "zone" | "color";

export interface Picks {
  point: { id: string; minus: boolean } | null;
  area: string | null;
  push: string | null;
  spots: string | null;
  zone: string | null;
  color: string | null;
}

export const NO_PICKS: Picks = { point: null, area: null, push: null, spots: null, zone: null, color: null };

// A colour picked for a basic step's colour mixer.
export interface PickedColor {
  step: string;
  color: MixerColor;
  // When it was picked: the same band picked twice is a new pick.
  at: number;
}

// The modes that a tool's button ends when it switches its own mode on or off.
const ENDS: Record<PickMode, readonly PickMode[]> = {
  point: ["area", "push", "spots", "zone"],
  area: [],
  push: ["point"],
  spots: ["point", "area", "push", "color"],
  zone: ["point", "area", "push", "spots", "color"],
  color: ["point", "area", "push"],
};

// The step a mode works for, or null while it is off.
export const pickStep = (picks: Picks, mode: PickMode): string | null =>
  mode === "point" ? (picks.point?.id ?? null) : picks[mode];

export const anyPick = (picks: Picks): boolean =>
  (Object.keys(picks) as PickMode[]).some((mode) => picks[mode] !== null);

const ended = (picks: Picks, modes: readonly PickMode[]): Picks =>
  modes.reduce((p, mode) => (p[mode] === null ? p : { ...p, [mode]: null }), picks);

// A tool's button: its mode on for the step, or off when it already was; the modes it ends end.
export function togglePick(picks: Picks, mode: Exclude<PickMode, "point">, id: string): Picks {
  const others = ended(picks, ENDS[mode]);
  return { ...others, [mode]: picks[mode] === id ? null : id };
}

// The point pick of a step: on for plus or minus points, or (null) off when it is this step's.
export function pointPick(picks: Picks, id: string, kind: "plus" | "minus" | null): Picks {
  if (kind === null) return picks.point?.id === id ? { ...picks, point: null } : picks;
  return { ...ended(picks, ENDS.point), point: { id, minus: kind === "minus" } };
}

export const endPick = (picks: Picks, mode: PickMode): Picks => ended(picks, [mode]);

// The picks once the stack or the AI area steps changed: spot editing, push and zone adding end
// when their step is gone or switched off, the point pick when its step is gone.
export function livePicks(picks: Picks, steps: readonly Step[], exists: (id: string) => boolean): Picks {
  const on = (id: string | null) => id !== null && steps.some((s) => s.id === id && s.enabled);
  const gone: PickMode[] = [];
  if (picks.spots !== null && !on(picks.spots)) gone.push("spots");
  if (picks.push !== null && !on(picks.push)) gone.push("push");
  if (picks.zone !== null && !on(picks.zone)) gone.push("zone");
  if (picks.point !== null && !exists(picks.point.id)) gone.push("point");
  return ended(picks, gone);
}

// The slider's numbers: snapping to the step, the two-sided track mapping, the shown value and
// the reading of a typed value.

const round4 = (x: number) => Math.round(x * 1e4) / 1e4;

// min + round((x - min) / step) * step, to 4 decimals, clamped to min..max.
export function snapValue(x: number, min: number, max: number, step: number): number {
  const stepped = step > 0 ? min + Math.round((x - min) / step) * step : x;
  return Math.min(max, Math.max(min, round4(stepped)));
}

// A slider whose range spans zero keeps its zero in the middle of the track.
export function isTwoSided(min: number, max: number): boolean {
  return min < 0 && max > 0;
}

// The raw value at fraction f of the track (0 at the left edge).
export function valueAtFraction(f: number, min: number, max: number): number {
  const x = Math.min(1, Math.max(0, f));
  if (isTwoSided(min, max)) return x < 0.5 ? min * (1 - x / 0.5) : max * ((x - 0.5) / 0.5);
  return min + x * (max - min);
}

// Where a value sits on the track, in per cent.
export function percentOfValue(v: number, min: number, max: number): number {
  if (!(max > min)) return 0;
  if (isTwoSided(min, max)) return v < 0 ? 50 - (v / min) * 50 : 50 + (v / max) * 50;
  return ((v - min) / (max - min)) * 100;
}

// The percentage the fill starts from: the zero point of a two-sided slider, else the left end.
export function zeroPercent(min: number, max: number): number {
  return isTwoSided(min, max) ? 50 : 0;
}

export function shownValue(value: number, decimals: number): string {
  return decimals > 0 ? value.toFixed(decimals) : String(Math.round(value));
}

// The text of the value field while it is closed.
export function fieldText(value: number, decimals: number): string {
  return decimals > 0 ? value.toFixed(decimals) : String(value);
}

// A typed value: the first occurrence of the unit removed, trimmed, read as a finite number;
// null when nothing usable was typed.
export function readTyped(text: string, unit: string): number | null {
  const withoutUnit = unit ? text.replace(unit, "") : text;
  const trimmed = withoutUnit.trim();
  if (trimmed === "") return null;
  const n = Number(trimmed);
  return Number.isFinite(n) ? n : null;
}

// One press of a step button: the latest value moved by one step (ten with Shift), snapped;
// null when that changes nothing.
export function steppedValue(
  latest: number,
  direction: 1 | -1,
  tenfold: boolean,
  min: number,
  max: number,
  step: number,
): number | null {
  const next = snapValue(latest + direction * step * (tenfold ? 10 : 1), min, max, step);
  return next === latest ? null : next;
}

export const TICKS = [0, 12.5, 25, 37.5, 50, 62.5, 75, 87.5, 100] as const;
export const HOLD_DELAY_MS = 400;
export const HOLD_REPEAT_MS = 70;

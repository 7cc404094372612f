// What an effect of the page is: its parameter rows, defaults, resolution and renderer.
import type { CancelSignal } from "./cancel";
import type { ImageBuffer } from "./image-buffer";

export type ParameterValue = number | string | boolean;
export type ParameterValues = Record<string, ParameterValue>;

export interface ParameterSpec {
  type: "number";
  label: string;
  min: number;
  max: number;
  step: number;
  default: number;
  unit?: string;
  gradient?: string;
  choices?: readonly string[];
  ends?: readonly [string, string];
  hidden?: boolean;
}

export interface ProcessOptions {
  mode?: "preview" | "final";
  signal?: CancelSignal | null;
}

export interface EffectDefinition<V = ParameterValues> {
  id: string;
  name: string;
  category: string;
  description: string;
  version: number;
  parameters: Readonly<Record<string, ParameterSpec>>;
  defaults: Readonly<V>;
  validate(values: unknown): V;
  process(image: ImageBuffer, values: V, options: ProcessOptions): ImageBuffer | Promise<ImageBuffer>;
  serialize(values: unknown): V;
  group?: string;
}

// A copy of an object's own enumerable members as data properties of a new plain object, so
// that a key such as "__proto__" stays an ordinary member and never reaches a prototype.
export function plainRecord(
  value: unknown,
  keep: (v: unknown) => boolean = () => true,
): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  if (!value || typeof value !== "object" || Array.isArray(value)) return out;
  for (const key of Object.keys(value)) {
    const v = (value as Record<string, unknown>)[key];
    if (keep(v))
      Object.defineProperty(out, key, { value: v, enumerable: true, writable: true, configurable: true });
  }
  return out;
}

// The value under `key` when the object holds it itself (never one inherited).
export function ownValue(values: unknown, key: string): unknown {
  if (!values || typeof values !== "object") return undefined;
  return Object.prototype.hasOwnProperty.call(values, key)
    ? (values as Record<string, unknown>)[key]
    : undefined;
}

// The page's edit model: an ordered list of steps over a registry of effects, stored in
// presets and recorded edits as a pipeline document, and rendered by the page itself when
// the native engine does not list one of its effects.
import { throwIfCancelled, type CancelSignal } from "./cancel";
import { srgbToLinear } from "./color";
import { plainRecord, type EffectDefinition, type ParameterValue, type ProcessOptions } from "./effect";
import { ImageBuffer, releaseImage } from "./image-buffer";
import { lumWeight, maskAt, readMask, samplePoints, type PageMask } from "./masks";
import { clamp, lerp } from "./math";

export interface PipelineStep {
  id: string;
  effectId: string;
  enabled: boolean;
  opacity: number;
  parameters: Record<string, ParameterValue>;
}

export interface PipelineDocument {
  schemaVersion: 1;
  steps: PipelineStep[];
}

export const INVALID_DOCUMENT = "Invalid pipeline document.";
export const UNSUPPORTED_SCHEMA = "Unsupported pipeline schema.";
export const SIZE_CHANGED = "Effects may not change image dimensions.";

// Steps beyond this many are refused as a document no editor writes.
export const MAX_STEPS = 1000;

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type AnyEffect = EffectDefinition<any>;

export class EffectRegistry {
  private readonly effects = new Map<string, AnyEffect>();

  register(definition: AnyEffect): this {
    if (this.effects.has(definition.id)) throw new Error("Duplicate effect id: " + definition.id);
    this.effects.set(definition.id, definition);
    return this;
  }

  has(id: string): boolean {
    return this.effects.has(id);
  }

  get(id: string): AnyEffect {
    const d = this.effects.get(id);
    if (!d) throw new Error("Unknown effect: " + id);
    return d;
  }

  list(): AnyEffect[] {
    return [...this.effects.values()];
  }
}

export function makeStep(definition: AnyEffect, values: unknown = definition.defaults): PipelineStep {
  return {
    id: definition.id + "-" + Date.now() + "-" + Math.round(Math.random() * 1e6),
    effectId: definition.id,
    enabled: true,
    opacity: 1,
    parameters: definition.serialize(definition.validate(values)),
  };
}

// Parameters hold numbers, with texts and booleans where an effect needs them (null is kept:
// the masks read it as 0); nested objects and arrays are dropped.
function isParameterValue(v: unknown): boolean {
  return v === null || typeof v === "number" || typeof v === "string" || typeof v === "boolean";
}

function copyParameters(parameters: unknown): Record<string, ParameterValue> {
  return plainRecord(parameters, isParameterValue) as Record<string, ParameterValue>;
}

function copyStep(step: PipelineStep): PipelineStep {
  return {
    id: step.id,
    effectId: step.effectId,
    enabled: step.enabled,
    opacity: step.opacity,
    parameters: copyParameters(step.parameters),
  };
}

// The stored form of an outside step: opacity clamped (non-finite -> 0), parameters copied one
// level deep. A field of the wrong type is read as the value that makes the step inactive.
function storedStep(step: unknown): PipelineStep {
  const s = plainRecord(step);
  return {
    id: typeof s.id === "string" ? s.id : typeof s.id === "number" ? String(s.id) : "",
    effectId: typeof s.effectId === "string" ? s.effectId : "",
    enabled: s.enabled === true,
    opacity: clamp(typeof s.opacity === "number" ? s.opacity : NaN),
    parameters: copyParameters(s.parameters),
  };
}

function maskViewOf(parameters: Record<string, ParameterValue>): boolean {
  if (!Object.prototype.hasOwnProperty.call(parameters, "maskView")) return false;
  return Number(parameters.maskView) >= 0.5;
}

export class ImagePipeline {
  private steps: PipelineStep[] = [];

  constructor(readonly registry: EffectRegistry) {}

  setSteps(steps: readonly unknown[]): void {
    if (!Array.isArray(steps)) throw new Error(UNSUPPORTED_SCHEMA);
    if (steps.length > MAX_STEPS) throw new Error(UNSUPPORTED_SCHEMA);
    this.steps = steps.map(storedStep);
  }

  getSteps(): PipelineStep[] {
    return this.steps.map(copyStep);
  }

  serialize(): PipelineDocument {
    return { schemaVersion: 1, steps: this.getSteps() };
  }

  static deserialize(document: unknown, registry: EffectRegistry): ImagePipeline {
    if (!document || typeof document !== "object" || Array.isArray(document))
      throw new Error(INVALID_DOCUMENT);
    const doc = plainRecord(document);
    if (doc.schemaVersion !== 1 || !Array.isArray(doc.steps) || doc.steps.length > MAX_STEPS) {
      throw new Error(UNSUPPORTED_SCHEMA);
    }
    const steps = doc.steps.map(storedStep);
    for (const s of steps) {
      if (!registry.has(s.effectId)) throw new Error("Unknown effect: " + s.effectId);
    }
    const pipeline = new ImagePipeline(registry);
    pipeline.steps = steps;
    return pipeline;
  }

  // Effects return new images and leave the one they are given alone, so the render starts on
  // the input itself and copies it only when no effect produced a new image.
  async process(image: ImageBuffer, options: ProcessOptions = {}): Promise<ImageBuffer> {
    const signal = options.signal;
    const input = image;
    let current = image;
    for (const step of this.steps) {
      throwIfCancelled(signal);
      if (!(step.enabled === true && step.opacity > 0)) continue;
      const mask = readMask(step.parameters);
      if (maskViewOf(step.parameters)) {
        const view = maskView(current, step.opacity, mask, input);
        releaseStep(current, input, view);
        return view;
      }
      const definition = this.registry.get(step.effectId);
      const values = definition.validate(step.parameters);
      let after = await definition.process(current, values, options);
      // An effect that hands back the image it was given must not have it rewritten here.
      if (after === current || after === input) after = after.clone();
      after.sanitize();
      const next = mask
        ? maskedBlend(current, after, step.opacity, mask, input)
        : opacityBlend(current, after, step.opacity);
      releaseStep(current, input, next);
      current = next;
    }
    return (current === input ? input.clone() : current).sanitize();
  }
}

// The image a step started from, once the step's result replaces it: the render made it, so its
// buffer goes back for the next image of that size (never the caller's input, nor a buffer the
// result shares).
function releaseStep(before: ImageBuffer, input: ImageBuffer, result: ImageBuffer): void {
  if (before === input || before.data === input.data || before.data === result.data) return;
  releaseImage(before);
}

function checkSize(before: ImageBuffer, after: ImageBuffer): void {
  if (!(after instanceof ImageBuffer) || after.width !== before.width || after.height !== before.height) {
    throw new Error(SIZE_CHANGED);
  }
}

// Blends a step's result into the image before it, writing into `after`.
export function opacityBlend(before: ImageBuffer, after: ImageBuffer, opacity: number): ImageBuffer {
  checkSize(before, after);
  const o = clamp(opacity);
  if (o === 1) return after;
  // Written into `after`, which the render owns: colour moves from before by o, alpha is before's.
  const b = before.data,
    a = after.data;
  for (let i = 0; i < a.length; i += 4) {
    a[i] = lerp(b[i], a[i], o);
    a[i + 1] = lerp(b[i + 1], a[i + 1], o);
    a[i + 2] = lerp(b[i + 2], a[i + 2], o);
    a[i + 3] = b[i + 3];
  }
  return after;
}

// The same, weighted per pixel by the mask; writes into `after`.
export function maskedBlend(
  before: ImageBuffer,
  after: ImageBuffer,
  opacity: number,
  mask: PageMask,
  input: ImageBuffer,
): ImageBuffer {
  checkSize(before, after);
  const o = clamp(opacity);
  const { width, height } = before;
  const points = mask.usePoints ? samplePoints(input.data, input.width, input.height, mask) : null;
  // Written into `after`, which the render owns.
  const b = before.data,
    a = after.data,
    d = a,
    src = input.data;
  const colour = [0, 0, 0];
  for (let row = 0; row < height; ++row) {
    for (let col = 0; col < width; ++col) {
      const i = 4 * (row * width + col);
      colour[0] = src[i];
      colour[1] = src[i + 1];
      colour[2] = src[i + 2];
      const w =
        o * lumWeight(mask, b[i], b[i + 1], b[i + 2]) * maskAt(col, row, width, height, mask, colour, points);
      d[i] = lerp(b[i], a[i], w);
      d[i + 1] = lerp(b[i + 1], a[i + 1], w);
      d[i + 2] = lerp(b[i + 2], a[i + 2], w);
      d[i + 3] = b[i + 3];
    }
  }
  return after;
}

// The mask of a step drawn as grey: its weight (opacity, band and shape) in display terms.
export function maskView(
  image: ImageBuffer,
  opacity: number,
  mask: PageMask | null,
  input: ImageBuffer,
): ImageBuffer {
  const o = clamp(opacity);
  const { width, height } = image;
  const points = mask && mask.usePoints ? samplePoints(input.data, input.width, input.height, mask) : null;
  const out = ImageBuffer.empty(width, height);
  const c = image.data,
    src = input.data,
    d = out.data;
  const colour = [0, 0, 0];
  for (let row = 0; row < height; ++row) {
    for (let col = 0; col < width; ++col) {
      const i = 4 * (row * width + col);
      let t = o;
      if (mask) {
        colour[0] = src[i];
        colour[1] = src[i + 1];
        colour[2] = src[i + 2];
        t =
          o *
          lumWeight(mask, c[i], c[i + 1], c[i + 2]) *
          maskAt(col, row, width, height, mask, colour, points);
      }
      const s = srgbToLinear(t);
      d[i] = s;
      d[i + 1] = s;
      d[i + 2] = s;
      d[i + 3] = 1;
    }
  }
  return out;
}

export type { CancelSignal };

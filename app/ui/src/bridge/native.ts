// Which effects the native engine renders, and the steps a pipeline sends.
import { invoke } from "./shell";
import type { PipelineLike, StepDto } from "./types";

let nativeEffects: ReadonlySet<string> = new Set(["core.basic", "core.structure"]);
let nativeRequest: Promise<void> | null = null;

export function nativeEffectSet(): ReadonlySet<string> {
  return nativeEffects;
}

// Asks `native_effects` once per page; every later call waits for that same request.
export function loadNativeEffects(): Promise<void> {
  if (!nativeRequest) {
    nativeRequest = invoke<string[]>("native_effects").then(
      (list) => {
        nativeEffects = new Set(list);
      },
      (error) => {
        console.warn("[Lumaquill] native effect list unavailable", error);
      },
    );
  }
  return nativeRequest;
}

// The enabled steps with an opacity above 0, in order, as `StepDto` records.
export function sentSteps(pipeline: PipelineLike): StepDto[] {
  return pipeline
    .getSteps()
    .filter((s) => s.enabled && s.opacity > 0)
    .map((s) => ({ effectId: s.effectId, enabled: s.enabled, opacity: s.opacity, parameters: s.parameters }));
}

export function isAllNative(pipeline: PipelineLike): boolean {
  return sentSteps(pipeline).every((s) => nativeEffects.has(s.effectId));
}

// Test hook: back to the state of a fresh page.
export function resetNativeEffects(): void {
  nativeEffects = new Set(["core.basic", "core.structure"]);
  nativeRequest = null;
}

// Records that cross between the page and the back end, as the bridge reads them.

export type ReturnTarget = "photoshop" | "lightroom";

export interface StartPreset {
  aiTools?: string[];
  [key: string]: unknown;
}

export interface DocumentInfo {
  id: number;
  name: string;
  path: string;
  width: number;
  height: number;
  returnTo: ReturnTarget | null;
  filter: boolean;
  startPreset: StartPreset | null;
  colorNote: string | null;
  [key: string]: unknown;
}

export type ParameterValue = number | string | boolean;

export interface StepDto {
  effectId: string;
  enabled: boolean;
  opacity: number;
  parameters: Record<string, ParameterValue>;
}

// What the bridge needs of the page's edit model (`ImagePipeline`).
export interface PipelineLike {
  getSteps(): Array<StepDto & { id?: string }>;
}

export interface DecodedPixels {
  width: number;
  height: number;
  bytes: Uint8Array;
}

export interface ApplyLabels {
  apply: string;
  applying: string;
  title: string;
}

// What the page's renders use of the page engine, the effect catalogue, the watermark settings
// and the histogram drawing. Each is plugged in by the module that owns it; until then the
// render that needs it fails with a plain text (or, for histograms and names, does without).
import type { PipelineLike } from "../bridge";

export interface ImageLike {
  width: number;
  height: number;
  data: Float32Array;
}

export type RenderMode = "preview" | "final";

// The page's edit (`ImagePipeline`) as the renders use it.
export interface PagePipeline extends PipelineLike {
  process(image: ImageLike, options: { mode: RenderMode }): Promise<ImageLike>;
}

export interface ChannelCounts {
  r: ArrayLike<number>;
  g: ArrayLike<number>;
  b: ArrayLike<number>;
  l: ArrayLike<number>;
}

export interface RenderServices {
  // `ImageBuffer` of the page engine, from linear RGBA floats.
  makeImage(width: number, height: number, data: Float32Array): ImageLike;
  rgba8SrgbToLinear(bytes: Uint8Array, width: number, height: number, channels: number): ImageLike;
  linearToSrgb(v: number): number;
  // The catalogue name of an effect (filter catalogue, LUT list); undefined when it has none.
  effectName(effectId: string): string | undefined;
  loadWatermark(): unknown;
  // The `Watermark` argument for a photo of that size, or null when nothing is drawn.
  renderWatermark(settings: unknown, width: number, height: number): Promise<unknown | null>;
  // Histogram drawing; without it the histogram sets stay empty.
  channelCounts: ((bytes: Uint8Array, stride: number) => ChannelCounts) | null;
  drawHistogram: ((counts: ChannelCounts, channel: string, width?: number, height?: number,
                   style?: unknown) => Uint8Array) | null;
  curveBackdrop: unknown;
}

export const PAGE_ENGINE_MISSING = "The page's own renderer is not available in this build yet.";

const missing = (): never => {
  throw new Error(PAGE_ENGINE_MISSING);
};

const defaults: RenderServices = {
  makeImage: missing,
  rgba8SrgbToLinear: missing,
  linearToSrgb: missing,
  effectName: () => undefined,
  loadWatermark: () => null,
  renderWatermark: async () => null,
  channelCounts: null,
  drawHistogram: null,
  curveBackdrop: undefined,
};

let current: RenderServices = { ...defaults };

export function renderServices(): RenderServices {
  return current;
}

export function provideRenderServices(part: Partial<RenderServices>): void {
  current = { ...current, ...part };
}

// Test hook: back to the services of a fresh page.
export function resetRenderServices(): void {
  current = { ...defaults };
}

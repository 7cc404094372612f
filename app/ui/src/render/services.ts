// What the page's renders use of modules that plug themselves in: the stored watermark settings
// and their drawing, and the histogram drawing of the preview stage and its worker. Until a
// module provides its part, saves carry no watermark and the histogram sets stay empty.
import type { PipelineLike } from "../bridge";
import type { ImageBuffer, ProcessOptions } from "../engine";
import type { HistogramWorkerLike } from "./histograms";

export interface ImageLike {
  width: number;
  height: number;
  data: Float32Array;
}

// The page's edit (`ImagePipeline`) as the renders use it.
export interface PagePipeline extends PipelineLike {
  process(image: ImageBuffer, options: ProcessOptions): Promise<ImageLike>;
}

export interface ChannelCounts {
  r: ArrayLike<number>;
  g: ArrayLike<number>;
  b: ArrayLike<number>;
  l: ArrayLike<number>;
}

export interface RenderServices {
  loadWatermark(): unknown;
  // The `Watermark` argument for a photo of that size, or null when nothing is drawn.
  renderWatermark(settings: unknown, width: number, height: number): Promise<unknown | null>;
  channelCounts: ((bytes: Uint8Array, stride: number) => ChannelCounts) | null;
  drawHistogram:
    | ((
        counts: ChannelCounts,
        channel: string,
        width?: number,
        height?: number,
        style?: unknown,
      ) => Uint8Array)
    | null;
  curveBackdrop: unknown;
  // Starts the worker that draws histogram sets away from the main thread; none draws them here.
  histogramWorker: (() => HistogramWorkerLike) | null;
}

const defaults: RenderServices = {
  loadWatermark: () => null,
  renderWatermark: async () => null,
  channelCounts: null,
  drawHistogram: null,
  curveBackdrop: undefined,
  histogramWorker: null,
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

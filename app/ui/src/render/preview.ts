// The preview render with its before-image cache and histograms, and the 100 % region render.
import {
  currentDocument,
  decodeRawPixels,
  invoke,
  isAllNative,
  loadNativeEffects,
  messageOf,
  sentSteps,
} from "../bridge";
import type { DecodedPixels } from "../bridge";
import { t } from "../i18n";
import { encodeBlobUrl, encodeDataUrl, releaseUrl } from "./encode";
import { histogramSet } from "./histograms";
import type { HistogramSet } from "./histograms";
import { ImageBuffer, linearToRgba8Srgb, releaseRender, rgba8SrgbToLinear } from "../engine";
import type { PagePipeline } from "./services";

export const DEFAULT_PREVIEW_WIDTH = 1600;
export const DEFAULT_THUMBNAIL_WIDTH = 320;
const BEFORE_CACHE_SIZE = 2;

export interface PreviewOptions {
  maxWidth?: number;
  draft?: boolean;
  thumbnails?: Array<{ id: string; pipeline: PagePipeline }>;
  thumbnailWidth?: number;
  // Called with the processed pixels as soon as they arrive, before the histograms and
  // thumbnails are made (the histogram worker starts on them meanwhile); the render goes on once
  // the promise it returns (if any) settles.
  onProcessed?: (pixels: DecodedPixels, documentId: number) => Promise<void> | void;
}

export interface PreviewResult {
  documentId: number;
  originalUrl: string;
  // The processed image as rendered: the stage draws these pixels straight onto a canvas, with
  // no image encoding and decoding between the render and the screen.
  processed: DecodedPixels;
  width: number;
  height: number;
  sourceWidth: number;
  sourceHeight: number;
  originalHistograms: HistogramSet;
  processedHistograms: HistogramSet;
  thumbnails: Record<string, string>;
  // The thumbnails that could not be rendered, each with its error's message: a thumbnail is a
  // trial of a preset the user did not choose, so its failure leaves the preview standing.
  thumbnailErrors: Record<string, string>;
  elapsedMs: number;
}

export interface RegionResult {
  url: string;
  x: number;
  y: number;
  width: number;
  height: number;
}

interface BeforeEntry {
  documentId: number;
  width: number;
  url: string;
  histograms: HistogramSet;
  pixelWidth: number;
  height: number;
}

let beforeCache: BeforeEntry[] = [];
let lastProcessed: { documentId: number; histograms: HistogramSet } | null = null;

const pixels = async (command: string, args: Record<string, unknown>): Promise<DecodedPixels> =>
  decodeRawPixels(await invoke<ArrayBuffer>(command, args));

// The pipeline at a width as 8-bit sRGB RGBA: the native engine when it renders every step,
// else the working photo through the page's own pipeline.
export async function renderImage(pipeline: PagePipeline, width: number): Promise<DecodedPixels> {
  if (isAllNative(pipeline)) return pixels("render_native", { width, steps: sentSteps(pipeline) });
  const source = await pixels("preview_pixels", { width, before: false });
  const linear = rgba8SrgbToLinear(source.bytes, source.width, source.height, 4);
  const result = await pipeline.process(linear, { mode: "preview" });
  const image = result instanceof ImageBuffer ? result : new ImageBuffer(result);
  const bytes = linearToRgba8Srgb(image);
  if (result instanceof ImageBuffer) releaseRender(linear, result);
  return {
    width: image.width,
    height: image.height,
    bytes: new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.length),
  };
}

// Before images being fetched, so that a prefetch and a render share one fetch.
const beforeFetches = new Map<string, Promise<BeforeEntry>>();

function beforeImage(documentId: number, width: number): Promise<BeforeEntry> {
  const found = beforeCache.find((e) => e.documentId === documentId && e.width === width);
  if (found) return Promise.resolve(found);
  const key = documentId + "|" + width;
  const running = beforeFetches.get(key);
  if (running) return running;
  const fetching = fetchBefore(documentId, width).finally(() => beforeFetches.delete(key));
  beforeFetches.set(key, fetching);
  return fetching;
}

async function fetchBefore(documentId: number, width: number): Promise<BeforeEntry> {
  const before = await pixels("preview_pixels", { width, before: true });
  const [url, histograms] = await Promise.all([
    encodeBlobUrl(before.bytes, before.width, before.height),
    histogramSet(before.bytes),
  ]);
  const entry: BeforeEntry = {
    documentId,
    width,
    url,
    histograms,
    pixelWidth: before.width,
    height: before.height,
  };
  // Newest first, at most two, all of this document.
  const kept = [entry, ...beforeCache.filter((e) => e.documentId === documentId)].slice(0, BEFORE_CACHE_SIZE);
  for (const dropped of beforeCache) if (!kept.includes(dropped)) releaseUrl(dropped.url);
  beforeCache = kept;
  return entry;
}

// Fetches the open photo's before image at a width ahead of the render that needs it (the
// first quick preview of a photo then waits only for its render).
export function prefetchBeforeImage(width: number): void {
  const doc = currentDocument();
  if (doc) beforeImage(doc.id, width).catch(() => undefined);
}

export async function renderPreview(
  pipeline: PagePipeline,
  options: PreviewOptions = {},
): Promise<PreviewResult> {
  await loadNativeEffects();
  const doc = currentDocument();
  if (!doc) throw new Error(t("Open a photo — Open (Ctrl+O) or drop one on the window."));
  const started = performance.now();
  const width = options.maxWidth ?? DEFAULT_PREVIEW_WIDTH;

  // The before image (cached after the first time) comes while the engine renders.
  const [before, processed] = await Promise.all([beforeImage(doc.id, width), renderImage(pipeline, width)]);
  const shown = Promise.resolve(options.onProcessed?.(processed, doc.id));
  const reuse = options.draft === true && lastProcessed !== null && lastProcessed.documentId === doc.id;
  // The histogram worker counts while the stage waits for the frame that shows the picture.
  const histograms =
    reuse && lastProcessed
      ? lastProcessed.histograms
      : histogramSet(
          processed.bytes,
          shown.catch(() => undefined),
        );
  await shown;
  const processedHistograms = await histograms;
  lastProcessed = { documentId: doc.id, histograms: processedHistograms };

  const thumbnails: Record<string, string> = {};
  const thumbnailErrors: Record<string, string> = {};
  for (const thumb of options.thumbnails ?? []) {
    try {
      const image = await renderImage(thumb.pipeline, options.thumbnailWidth ?? DEFAULT_THUMBNAIL_WIDTH);
      thumbnails[thumb.id] = encodeDataUrl(image.bytes, image.width, image.height);
    } catch (error) {
      thumbnailErrors[thumb.id] = messageOf(error);
    }
  }

  return {
    documentId: doc.id,
    originalUrl: before.url,
    processed,
    width: before.pixelWidth,
    height: before.height,
    sourceWidth: doc.width,
    sourceHeight: doc.height,
    originalHistograms: before.histograms,
    processedHistograms,
    thumbnails,
    thumbnailErrors,
    elapsedMs: Math.round(performance.now() - started),
  };
}

// Whole numbers: x and y at least 0, width and height at least 1.
export function roundRegion(r: { x: number; y: number; width: number; height: number }) {
  const whole = (v: number, least: number) => Math.max(least, Math.round(Number.isFinite(v) ? v : least));
  return { x: whole(r.x, 0), y: whole(r.y, 0), width: whole(r.width, 1), height: whole(r.height, 1) };
}

export async function renderRegion(
  pipeline: PagePipeline,
  rect: { x: number; y: number; width: number; height: number },
): Promise<RegionResult> {
  await loadNativeEffects();
  if (!currentDocument()) throw new Error(t("No photo open."));
  if (!isAllNative(pipeline)) throw new Error("Region rendering needs native filters.");
  const r = roundRegion(rect);
  const reply = await pixels("render_region", { ...r, steps: sentSteps(pipeline) });
  return {
    url: encodeDataUrl(reply.bytes, reply.width, reply.height),
    x: r.x,
    y: r.y,
    width: reply.width,
    height: reply.height,
  };
}

// Test hook: the caches of a fresh page.
export function resetPreviewCaches(): void {
  beforeCache = [];
  beforeFetches.clear();
  lastProcessed = null;
}

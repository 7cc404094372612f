// The histogram images of a preview: one per channel and the curve backdrop, as PNG data URLs.
// The counting, drawing and encoding run in the histogram worker when the page has one, so that
// the window's main thread stays free after a preview; otherwise here, one image per task.
import { encodeDataUrl } from "./encode";
import { renderServices } from "./services";
import type { ChannelCounts } from "./services";

export const HISTOGRAM_CHANNELS = ["rgb", "r", "g", "b", "l"] as const;
export const HISTOGRAM_IMAGE_WIDTH = 256;
export const HISTOGRAM_IMAGE_HEIGHT = 100;
export const CURVE_SIZE = 256;

export type HistogramSet = Record<string, string>;

// One image of a set before encoding: its key in the set and its RGBA pixels.
export interface HistogramImage {
  key: string;
  width: number;
  height: number;
  rgba: Uint8Array;
}

export interface HistogramDrawing {
  channelCounts: (bytes: Uint8Array, stride: number) => ChannelCounts;
  drawHistogram: (
    counts: ChannelCounts,
    channel: string,
    width?: number,
    height?: number,
    style?: unknown,
  ) => Uint8Array;
  curveBackdrop: unknown;
}

export function rgbToRgba(rgb: Uint8Array, width: number, height: number): Uint8Array {
  const n = width * height;
  const out = new Uint8Array(n * 4);
  for (let p = 0; p < n; p++) {
    out[p * 4] = rgb[p * 3];
    out[p * 4 + 1] = rgb[p * 3 + 1];
    out[p * 4 + 2] = rgb[p * 3 + 2];
    out[p * 4 + 3] = 255;
  }
  return out;
}

// The set's images of 8-bit RGBA pixels (four bytes per pixel), in the order of the set.
export function histogramImages(bytes: Uint8Array, draw: HistogramDrawing): HistogramImage[] {
  const counts = draw.channelCounts(bytes, 4);
  const images: HistogramImage[] = HISTOGRAM_CHANNELS.map((key) => ({
    key,
    width: HISTOGRAM_IMAGE_WIDTH,
    height: HISTOGRAM_IMAGE_HEIGHT,
    rgba: rgbToRgba(draw.drawHistogram(counts, key), HISTOGRAM_IMAGE_WIDTH, HISTOGRAM_IMAGE_HEIGHT),
  }));
  const curve = draw.drawHistogram(counts, "l", CURVE_SIZE, CURVE_SIZE, draw.curveBackdrop);
  images.push({
    key: "curve",
    width: CURVE_SIZE,
    height: CURVE_SIZE,
    rgba: rgbToRgba(curve, CURVE_SIZE, CURVE_SIZE),
  });
  return images;
}

// What the histogram worker answers: each image as a PNG data URL when it could encode it,
// else as pixels for the page to encode.
// The buffer of the request's pixels comes back with the answer.
export interface HistogramReply {
  id: number;
  images?: Array<{ key: string; width: number; height: number; url?: string; rgba?: Uint8Array }>;
  error?: string;
  buffer?: ArrayBuffer;
}

// The counterpart of a histogram worker, as `Worker` offers it.
export interface HistogramWorkerLike {
  postMessage(message: { id: number; bytes: Uint8Array }, transfer: ArrayBuffer[]): void;
  onmessage: ((event: { data: HistogramReply }) => void) | null;
  onerror: ((event: unknown) => void) | null;
}

const nextTask = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

let worker: HistogramWorkerLike | null = null;
let workerFailed = false;
let lastId = 0;
const waiting = new Map<
  number,
  { resolve: (reply: HistogramReply) => void; reject: (error: Error) => void }
>();

function failWorker(reason: string): void {
  workerFailed = true;
  worker = null;
  for (const w of waiting.values()) w.reject(new Error(reason));
  waiting.clear();
}

function histogramWorker(): HistogramWorkerLike | null {
  if (worker || workerFailed) return worker;
  const start = renderServices().histogramWorker;
  if (!start) return null;
  try {
    worker = start();
  } catch (error) {
    console.warn("[Lumaquill] the histogram worker did not start", error);
    failWorker("no histogram worker");
    return null;
  }
  worker.onmessage = (event) => {
    const w = waiting.get(event.data.id);
    waiting.delete(event.data.id);
    w?.resolve(event.data);
  };
  worker.onerror = (event) => {
    console.warn("[Lumaquill] the histogram worker failed", event);
    failWorker("the histogram worker failed");
  };
  return worker;
}

// The pixels go to the worker in a buffer of the page's that the worker hands back: a copy into
// memory already in use rather than a fresh copy of several megabytes on each side per request.
// One buffer is kept between requests (the size of the largest picture so far); a request made
// while it is away gets a new one.
const SPARE_BUFFERS = 1;
const spare: ArrayBuffer[] = [];

function bufferFor(size: number): ArrayBuffer {
  const i = spare.findIndex((b) => b.byteLength >= size);
  return i >= 0 ? spare.splice(i, 1)[0] : new ArrayBuffer(size);
}

function giveBack(buffer: ArrayBuffer | undefined): void {
  if (buffer && buffer.byteLength > 0 && spare.length < SPARE_BUFFERS) spare.push(buffer);
}

async function askWorker(w: HistogramWorkerLike, bytes: Uint8Array): Promise<HistogramReply> {
  const id = ++lastId;
  const buffer = bufferFor(bytes.length);
  const copy = new Uint8Array(buffer, 0, bytes.length);
  copy.set(bytes);
  const reply = await new Promise<HistogramReply>((resolve, reject) => {
    waiting.set(id, { resolve, reject });
    w.postMessage({ id, bytes: copy }, [buffer]);
  });
  giveBack(reply.buffer);
  return reply;
}

// Encodes what the worker did not, one image per task.
async function encodeImages(images: NonNullable<HistogramReply["images"]>): Promise<HistogramSet> {
  const set: HistogramSet = {};
  for (const image of images) {
    if (image.url !== undefined) {
      set[image.key] = image.url;
    } else if (image.rgba) {
      await nextTask();
      set[image.key] = encodeDataUrl(image.rgba, image.width, image.height, true);
    }
  }
  return set;
}

// The set drawn and encoded here, at once.
export function histogramSetHere(bytes: Uint8Array): HistogramSet {
  const { channelCounts, drawHistogram, curveBackdrop } = renderServices();
  if (!channelCounts || !drawHistogram) return {};
  const set: HistogramSet = {};
  for (const image of histogramImages(bytes, { channelCounts, drawHistogram, curveBackdrop }))
    set[image.key] = encodeDataUrl(image.rgba, image.width, image.height, true);
  return set;
}

// The set of the pixels: the worker gets them in the page's next task (copying them there is a
// task of its own); without a worker the page draws the set here once `after` has settled.
export async function histogramSet(bytes: Uint8Array, after?: Promise<unknown>): Promise<HistogramSet> {
  const w = histogramWorker();
  if (w) {
    try {
      await nextTask();
      const reply = await askWorker(w, bytes);
      if (reply.images) return await encodeImages(reply.images);
      console.warn("[Lumaquill] the histogram worker could not draw", reply.error);
    } catch {
      // The worker is gone: the page draws the histograms itself from now on.
    }
  }
  await after;
  return histogramSetHere(bytes);
}

// Test hook: a page whose worker has not started yet.
export function resetHistogramWorker(): void {
  worker = null;
  workerFailed = false;
  waiting.clear();
  spare.length = 0;
}

// The histogram worker (bundled on its own as histograms.js): counts, draws and encodes the
// histogram set of the pixels it is sent, with the same functions as the page, so that the
// window's main thread stays free after a preview.
import { histogramImages } from "../render/histograms";
import type { HistogramReply } from "../render/histograms";
import { channelCounts, CURVE_BACKDROP, drawHistogram } from "./histogram-draw";

type Encoder = (rgba: Uint8Array, width: number, height: number) => Promise<string | undefined>;

function base64(bytes: Uint8Array): string {
  let text = "";
  for (let i = 0; i < bytes.length; i += 0x8000)
    text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

// A PNG data URL drawn on an offscreen canvas; none where the worker has no such canvas.
export const encodePng: Encoder = async (rgba, width, height) => {
  if (typeof OffscreenCanvas !== "function") return undefined;
  const canvas = new OffscreenCanvas(width, height);
  const context = canvas.getContext("2d");
  if (!context) return undefined;
  const image = context.createImageData(width, height);
  image.data.set(rgba.subarray(0, width * height * 4));
  context.putImageData(image, 0, 0);
  const blob = await canvas.convertToBlob({ type: "image/png" });
  return "data:image/png;base64," + base64(new Uint8Array(await blob.arrayBuffer()));
};

// The answer to one request: each image as a data URL, or as its pixels when it cannot be encoded here.
export async function answerHistograms(
  id: number,
  bytes: Uint8Array,
  encode: Encoder = encodePng,
): Promise<HistogramReply> {
  try {
    const images = histogramImages(bytes, { channelCounts, drawHistogram, curveBackdrop: CURVE_BACKDROP });
    const answered: NonNullable<HistogramReply["images"]> = [];
    for (const image of images) {
      const url = await encode(image.rgba, image.width, image.height);
      answered.push(
        url === undefined ? image : { key: image.key, width: image.width, height: image.height, url },
      );
    }
    return { id, images: answered };
  } catch (error) {
    return { id, error: String(error) };
  }
}

interface WorkerScope {
  onmessage: ((event: { data: { id: number; bytes: Uint8Array } }) => void) | null;
  postMessage(message: HistogramReply, transfer: ArrayBuffer[]): void;
}

declare const WorkerGlobalScope: unknown;
if (typeof WorkerGlobalScope !== "undefined") {
  const scope = self as unknown as WorkerScope;
  scope.onmessage = (event) => {
    const buffer = event.data.bytes.buffer as ArrayBuffer;
    void answerHistograms(event.data.id, event.data.bytes).then((reply) => {
      const pixels = (reply.images ?? []).flatMap((i) => (i.rgba ? [i.rgba.buffer as ArrayBuffer] : []));
      scope.postMessage({ ...reply, buffer }, [...pixels, buffer]);
    });
  };
}

import assert from "node:assert/strict";
import { afterEach, beforeEach, describe, it } from "node:test";
import "../dom";
import { answerHistograms } from "../../src/editor/histogram-worker";
import {
  channelCounts,
  CURVE_BACKDROP,
  drawHistogram,
  provideHistograms,
} from "../../src/editor/histogram-draw";
import { histogramSet, histogramSetHere, resetHistogramWorker, rgbToRgba } from "../../src/render/histograms";
import type { HistogramReply, HistogramWorkerLike } from "../../src/render/histograms";
import { provideRenderServices, resetRenderServices } from "../../src/render/services";

// A canvas whose "PNG" is every pixel byte, so that two sets are equal only when their pictures are.
function exactCanvas(): void {
  const proto = window.HTMLCanvasElement.prototype as unknown as Record<string, unknown>;
  let last: Uint8ClampedArray | null = null;
  proto.getContext = () => ({
    createImageData: (w: number, h: number) => ({
      width: w,
      height: h,
      data: new Uint8ClampedArray(w * h * 4),
    }),
    putImageData: (image: { data: Uint8ClampedArray }) => {
      last = image.data;
    },
  });
  proto.toDataURL = function toDataURL(this: HTMLCanvasElement, type: string) {
    return `data:${type};${this.width}x${this.height};${Buffer.from(last ?? []).toString("base64")}`;
  };
}
exactCanvas();

// 48 × 40 pixels of uneven colours, behind an 8-byte header as a raw pixel reply has it.
function fixture(): Uint8Array {
  const reply = new Uint8Array(8 + 48 * 40 * 4);
  reply.fill(250, 0, 8);
  const pixels = reply.subarray(8);
  for (let p = 0; p < 48 * 40; p++) {
    pixels[p * 4] = (p * 7) % 256;
    pixels[p * 4 + 1] = (p * p) % 253;
    pixels[p * 4 + 2] = p % 48 < 12 ? 255 : (p >> 3) % 256;
    pixels[p * 4 + 3] = 255;
  }
  return pixels;
}

const exactPng = async (rgba: Uint8Array, width: number, height: number) =>
  `data:image/png;${width}x${height};${Buffer.from(rgba).toString("base64")}`;

// Where two values first differ, in one line: for pixel arrays and texts, how many positions
// differ, the first and both values there (a whole histogram's pixels would bury the fault).
function difference(actual: unknown, expected: unknown, path: string): string | null {
  const kind = (v: unknown) => Object.prototype.toString.call(v);
  if (kind(actual) !== kind(expected)) return `${path} is ${kind(actual)}, not ${kind(expected)}`;
  if (typeof actual === "string" || ArrayBuffer.isView(actual)) {
    const a = actual as ArrayLike<unknown>;
    const e = expected as ArrayLike<unknown>;
    let count = Math.abs(a.length - e.length);
    let first = -1;
    for (let i = 0; i < Math.min(a.length, e.length); i++) {
      if (a[i] === e[i]) continue;
      count++;
      if (first < 0) first = i;
    }
    if (count === 0) return null;
    const at = first < 0 ? Math.min(a.length, e.length) : first;
    // A text's twelve characters from there, an array's one value.
    const shown = (v: ArrayLike<unknown>) =>
      typeof v === "string" ? JSON.stringify(v.slice(at, at + 12)) : String(v[at]);
    return `${path}: ${count} of ${e.length} positions differ (length ${a.length}); the first at ${at}: ${shown(a)}, not ${shown(e)}`;
  }
  if (actual !== null && typeof actual === "object") {
    const a = actual as Record<string, unknown>;
    const e = expected as Record<string, unknown>;
    const keys = Object.keys(e).sort();
    if (Object.keys(a).sort().join() !== keys.join())
      return `${path} has keys ${Object.keys(a).sort().join()}, not ${keys.join()}`;
    for (const key of keys) {
      const found = difference(a[key], e[key], `${path}.${key}`);
      if (found) return found;
    }
    return null;
  }
  return Object.is(actual, expected) ? null : `${path} is ${String(actual)}, not ${String(expected)}`;
}

function assertSame(actual: unknown, expected: unknown, what: string): void {
  const found = difference(actual, expected, what);
  if (found) assert.fail(found);
}

// A worker run in this thread, its messages copied as the browser copies them.
class InThreadWorker implements HistogramWorkerLike {
  onmessage: ((event: { data: HistogramReply }) => void) | null = null;
  onerror: ((event: unknown) => void) | null = null;
  posted = 0;
  constructor(
    private encode: typeof exactPng | (() => Promise<undefined>),
    private fail = false,
  ) {}
  postMessage(message: { id: number; bytes: Uint8Array }, transfer: ArrayBuffer[]): void {
    this.posted++;
    const data = structuredClone(message, { transfer });
    if (this.fail) {
      setImmediate(() => this.onerror?.({ message: "refused" }));
      return;
    }
    const buffer = data.bytes.buffer as ArrayBuffer;
    void answerHistograms(data.id, data.bytes, this.encode).then((reply) =>
      this.onmessage?.({ data: structuredClone({ ...reply, buffer }, { transfer: [buffer] }) }),
    );
  }
}

beforeEach(() => {
  resetRenderServices();
  resetHistogramWorker();
  provideHistograms();
});
afterEach(() => resetHistogramWorker());

describe("histogram worker", () => {
  it("draws what the page draws: counts of the pixels alone, each channel and the curve backdrop", async () => {
    const pixels = fixture();
    const reply = await answerHistograms(7, pixels, async () => undefined);
    assert.equal(reply.id, 7);
    const counts = channelCounts(pixels, 4);
    assert.equal(
      counts.r.reduce((a, b) => a + b, 0),
      48 * 40,
    );
    const expected = [
      ...["rgb", "r", "g", "b", "l"].map((key) => ({
        key,
        width: 256,
        height: 100,
        rgba: rgbToRgba(drawHistogram(counts, key), 256, 100),
      })),
      {
        key: "curve",
        width: 256,
        height: 256,
        rgba: rgbToRgba(drawHistogram(counts, "l", 256, 256, CURVE_BACKDROP), 256, 256),
      },
    ];
    assertSame(reply.images, expected, "images");
  });

  it("gives the page the same set as drawing it on the page, whether the worker encodes or the page does", async () => {
    const pixels = fixture();
    const here = histogramSetHere(pixels);
    assert.deepEqual(Object.keys(here), ["rgb", "r", "g", "b", "l", "curve"]);
    for (const encode of [exactPng, async () => undefined]) {
      resetHistogramWorker();
      const worker = new InThreadWorker(encode);
      provideRenderServices({ histogramWorker: () => worker });
      assertSame(await histogramSet(pixels), here, "set");
      assert.equal(worker.posted, 1, "drawn in the worker");
    }
  });

  it("keeps the caller's pixels and hands the worker a buffer that comes back for the next, larger or smaller, set", async () => {
    const worker = new InThreadWorker(exactPng);
    provideRenderServices({ histogramWorker: () => worker });
    const small = fixture().subarray(0, 16 * 40 * 4);
    const large = fixture();
    const copy = large.slice();
    // Sets of different pixels one after another, and two at once.
    const sets = [
      await histogramSet(large),
      await histogramSet(small),
      await histogramSet(large),
      ...(await Promise.all([histogramSet(large), histogramSet(small)])),
    ];
    assertSame(large, copy, "the caller's pixels");
    assertSame(
      sets,
      [
        histogramSetHere(large),
        histogramSetHere(small),
        histogramSetHere(large),
        histogramSetHere(large),
        histogramSetHere(small),
      ],
      "sets",
    );
  });

  it("draws on the page once the worker has failed, and does not ask it again", async () => {
    const pixels = fixture();
    const worker = new InThreadWorker(exactPng, true);
    let started = 0;
    provideRenderServices({
      histogramWorker: () => {
        started++;
        return worker;
      },
    });
    assertSame(await histogramSet(pixels), histogramSetHere(pixels), "first set");
    assertSame(await histogramSet(pixels), histogramSetHere(pixels), "second set");
    assert.deepEqual([started, worker.posted], [1, 1]);
  });

  it("draws on the page when the page cannot start a worker", async () => {
    provideRenderServices({
      histogramWorker: () => {
        throw new Error("refused by the page's policy");
      },
    });
    const pixels = fixture();
    assertSame(await histogramSet(pixels), histogramSetHere(pixels), "set");
  });
});

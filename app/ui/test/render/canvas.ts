// A stand-in canvas for jsdom: encodes "images" as texts naming their size and first bytes.
import { mock } from "node:test";
import { resetDocumentForTests } from "../../src/bridge";
import { resetNativeEffects } from "../../src/bridge/native";
import { resetPreviewCaches } from "../../src/render/preview";
import { provideRenderServices, resetRenderServices } from "../../src/render/services";

export const urls = { created: [] as string[], revoked: [] as string[] };

export function fakeCanvas(): void {
  const proto = window.HTMLCanvasElement.prototype as unknown as Record<string, unknown>;
  let last: Uint8ClampedArray | null = null;
  proto.getContext = function getContext() {
    return {
      createImageData: (w: number, h: number) => ({
        width: w,
        height: h,
        data: new Uint8ClampedArray(w * h * 4),
      }),
      putImageData: (image: { data: Uint8ClampedArray }) => {
        last = image.data;
      },
    };
  };
  proto.toDataURL = function toDataURL(this: HTMLCanvasElement, type: string) {
    return `data:${type};${this.width}x${this.height};${last ? last[0] : "-"}`;
  };
  proto.toBlob = function toBlob(this: HTMLCanvasElement, done: (b: unknown) => void) {
    done({ size: this.width * this.height });
  };
  let n = 0;
  mock.method(URL, "createObjectURL", () => {
    const u = `blob:lq/${++n}`;
    urls.created.push(u);
    return u;
  });
  mock.method(URL, "revokeObjectURL", (u: string) => {
    urls.revoked.push(u);
  });
}

// A raw pixel reply of w x h RGBA pixels, every byte `fill`.
export function rawReply(w: number, h: number, fill = 128): ArrayBuffer {
  const buffer = new ArrayBuffer(8 + w * h * 4);
  const view = new DataView(buffer);
  view.setUint32(0, w, true);
  view.setUint32(4, h, true);
  new Uint8Array(buffer, 8).fill(fill);
  return buffer;
}

// jsdom has no ImageData: a plain holder of the pixels and their size.
export function fakeImageData(): void {
  const g = globalThis as unknown as Record<string, unknown>;
  if (typeof g.ImageData === "function") return;
  g.ImageData = class {
    constructor(
      readonly data: Uint8ClampedArray,
      readonly width: number,
      readonly height: number,
    ) {}
  };
}

// A fresh start for a test that renders previews: no photo open, no list of native effects, no
// cached previews, and histograms drawn as blank bytes without a worker.
export function freshRenders(): void {
  resetDocumentForTests();
  resetNativeEffects();
  resetPreviewCaches();
  resetRenderServices();
  provideRenderServices({
    channelCounts: () => ({ r: [], g: [], b: [], l: [] }),
    drawHistogram: (_c, _ch, w = 256, h = 100) => new Uint8Array(w * h * 3),
  });
}

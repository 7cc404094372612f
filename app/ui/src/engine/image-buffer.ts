// The page's floating-point RGBA image: linear light, rows top to bottom.
import { clampUnit } from "./math";

export interface ImageBufferInit {
  width: number;
  height: number;
  data: Float32Array;
  colorSpace?: string;
}

export class ImageBuffer {
  readonly width: number;
  readonly height: number;
  readonly data: Float32Array;
  colorSpace: string;

  constructor({ width, height, data, colorSpace = "srgb-linear" }: ImageBufferInit) {
    if (!Number.isInteger(width) || !Number.isInteger(height) || width < 1 || height < 1) {
      throw new RangeError("Image dimensions must be positive integers.");
    }
    const expected = width * height * 4;
    const length = data && typeof data.length === "number" ? data.length : 0;
    if (!(data instanceof Float32Array) || length !== expected) {
      throw new RangeError("Expected " + expected + " RGBA values; received " + length + ".");
    }
    this.width = width;
    this.height = height;
    this.data = data;
    this.colorSpace = colorSpace;
  }

  static empty(width: number, height: number): ImageBuffer {
    const image = ImageBuffer.forOverwrite(width, height);
    image.data.fill(0);
    return image;
  }

  // An image of the given size for a caller that writes every value before reading any: a
  // buffer taken from the pool keeps what it held.
  static forOverwrite(width: number, height: number): ImageBuffer {
    if (!Number.isInteger(width) || !Number.isInteger(height) || width < 1 || height < 1) {
      throw new RangeError("Image dimensions must be positive integers.");
    }
    const data = pooledBuffer(width * height * 4) ?? new Float32Array(width * height * 4);
    return new ImageBuffer({ width, height, data });
  }

  clone(): ImageBuffer {
    const pooled = pooledBuffer(this.data.length);
    const data = pooled ? (pooled.set(this.data), pooled) : this.data.slice();
    return new ImageBuffer({ width: this.width, height: this.height, data });
  }

  // Every component clamped to 0..1, a non-finite one becoming 0. (A Float32Array of the right
  // length has no missing components.)
  sanitize(): this {
    const d = this.data;
    for (let i = 0; i < d.length; i += 4) {
      for (let c = 0; c < 3; ++c) {
        const v = d[i + c];
        d[i + c] = clampUnit(v);
      }
      d[i + 3] = clampUnit(d[i + 3]);
    }
    return this;
  }
}

// Pixel buffers of images that a render has finished with, kept for the next image of the same
// length: a slider renders one preview size over and over, and a buffer new to the process costs
// more (every page of it is touched for the first time) than refilling one. Only buffers handed
// back through `releaseImage` are kept, at most a few and only of one length at a time.
const POOL_SIZE = 3;
const POOL_MIN_LENGTH = 1 << 18; // smaller buffers are cheap to make
const POOL_MAX_LENGTH = 16_000_000; // 4 megapixels
let pool: Float32Array[] = [];

function pooledBuffer(length: number): Float32Array | null {
  return pool.length > 0 && pool[pool.length - 1].length === length ? pool.pop()! : null;
}

// Hands an image's pixel buffer back for reuse by later images of the same size. The caller
// must own the image alone and must not use it (or its data) afterwards. Buffers that are
// views into a larger or shared memory are not taken.
export function releaseImage(image: ImageBuffer): void {
  const d = image.data;
  if (d.length < POOL_MIN_LENGTH || d.length > POOL_MAX_LENGTH) return;
  if (!(d.buffer instanceof ArrayBuffer) || d.byteOffset !== 0 || d.buffer.byteLength !== d.byteLength)
    return;
  if (pool.length > 0 && pool[0].length !== d.length) pool = [];
  if (pool.length < POOL_SIZE && !pool.includes(d)) pool.push(d);
}

// The two float images of a finished render, its input and its result (which may share the
// input's buffer): their buffers serve the next render of this size.
export function releaseRender(input: ImageBuffer, result: ImageBuffer): void {
  releaseImage(result);
  if (result.data !== input.data) releaseImage(input);
}

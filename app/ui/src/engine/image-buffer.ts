// The page's floating-point RGBA image: linear light, rows top to bottom.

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
    if (!Number.isInteger(width) || !Number.isInteger(height) || width < 1 || height < 1) {
      throw new RangeError("Image dimensions must be positive integers.");
    }
    return new ImageBuffer({ width, height, data: new Float32Array(width * height * 4) });
  }

  clone(): ImageBuffer {
    return new ImageBuffer({ width: this.width, height: this.height, data: this.data.slice() });
  }

  // Every component clamped to 0..1, a non-finite one becoming 0. (A Float32Array of the right
  // length has no missing components.)
  sanitize(): this {
    const d = this.data;
    for (let i = 0; i < d.length; i += 4) {
      for (let c = 0; c < 3; ++c) {
        const v = d[i + c];
        d[i + c] = unit(v);
      }
      d[i + 3] = unit(d[i + 3]);
    }
    return this;
  }
}

// v limited to 0..1; NaN and both infinities give 0.
function unit(v: number): number {
  if (v > 0) return v < 1 ? v : v === Infinity ? 0 : 1;
  return 0;
}

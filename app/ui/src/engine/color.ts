// sRGB transfer functions and 8-bit conversions of the page.
import { clamp } from "./math";
import { ImageBuffer } from "./image-buffer";

export function srgbToLinear(v: number): number {
  const x = clamp(v);
  return x <= 0.04045 ? x / 12.92 : Math.pow((x + 0.055) / 1.055, 2.4);
}

export function linearToSrgb(v: number): number {
  const x = clamp(v);
  return x <= 0.0031308 ? 12.92 * x : 1.055 * Math.pow(x, 1 / 2.4) - 0.055;
}

export function luminance(r: number, g: number, b: number): number {
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

// 8-bit sRGB pixels (3 or 4 channels) to a linear image. A byte beyond the end of the array
// reads as 0 for colour and 255 for alpha.
export function rgba8SrgbToLinear(
  bytes: ArrayLike<number>,
  width: number,
  height: number,
  channels: number,
): ImageBuffer {
  const image = ImageBuffer.empty(width, height);
  const out = image.data;
  const decode = new Float64Array(256);
  for (let b = 0; b < 256; ++b) decode[b] = srgbToLinear(b / 255);
  const n = width * height;
  const length = bytes.length;
  for (let p = 0; p < n; ++p) {
    const m = p * channels;
    for (let c = 0; c < 3; ++c) {
      const byte = m + c < length ? bytes[m + c] : 0;
      out[4 * p + c] = decode[byte & 255];
    }
    out[4 * p + 3] = channels === 4 ? (m + 3 < length ? bytes[m + 3] : 255) / 255 : 1;
  }
  return image;
}

let encodeTable: Uint8Array | null = null;

// The 4096-entry table of the page's preview: entry i = round(255 * linearToSrgb(i / 4095)).
function srgb8Table(): Uint8Array {
  if (!encodeTable) {
    encodeTable = new Uint8Array(4096);
    for (let i = 0; i < 4096; ++i) encodeTable[i] = Math.round(255 * linearToSrgb(i / 4095));
  }
  return encodeTable;
}

// A linear image to 8-bit sRGB RGBA for display, through the table; alpha 255.
export function linearToRgba8Srgb(image: ImageBuffer): Uint8ClampedArray {
  const table = srgb8Table();
  const d = image.data;
  const out = new Uint8ClampedArray(d.length);
  for (let i = 0; i < d.length; i += 4) {
    out[i] = table[Math.round(4095 * clamp(d[i]))];
    out[i + 1] = table[Math.round(4095 * clamp(d[i + 1]))];
    out[i + 2] = table[Math.round(4095 * clamp(d[i + 2]))];
    out[i + 3] = 255;
  }
  return out;
}

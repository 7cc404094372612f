// Pixel conversions of the page's renders, each through a table built once.
import { renderServices } from "./services";
import type { ImageLike } from "./services";

let srgb8: Uint8Array | null = null;
let linear16: Float32Array | null = null;

// Entry i: round(255 * linearToSrgb(i / 4095)).
function srgb8Table(): Uint8Array {
  if (!srgb8) {
    const { linearToSrgb } = renderServices();
    const table = new Uint8Array(4096);
    for (let i = 0; i < 4096; i++) table[i] = Math.round(255 * linearToSrgb(i / 4095));
    srgb8 = table;
  }
  return srgb8;
}

// Entry v: the sRGB decoding of v / 65535.
function linear16Table(): Float32Array {
  if (!linear16) {
    const table = new Float32Array(65536);
    for (let v = 0; v < 65536; v++) {
      const x = v / 65535;
      table[v] = x <= 0.04045 ? x / 12.92 : Math.pow((x + 0.055) / 1.055, 2.4);
    }
    linear16 = table;
  }
  return linear16;
}

const unit = (v: number | undefined) => {
  const x = v ?? 0;
  return x > 0 ? (x < 1 ? x : 1) : 0;  // NaN and missing values count as 0
};

// A linear image as 8-bit sRGB RGBA bytes, alpha 255.
export function linearToRgba8(image: ImageLike): Uint8Array {
  const table = srgb8Table();
  const d = image.data;
  const n = image.width * image.height;
  const out = new Uint8Array(n * 4);
  for (let p = 0, i = 0; p < n; p++, i += 4) {
    out[i] = table[Math.round(unit(d[i]) * 4095)];
    out[i + 1] = table[Math.round(unit(d[i + 1]) * 4095)];
    out[i + 2] = table[Math.round(unit(d[i + 2]) * 4095)];
    out[i + 3] = 255;
  }
  return out;
}

// Little-endian 16-bit sRGB RGBA (as bytes) to linear floats; alpha scaled to 0..1.
export function rgba16ToLinear(bytes: Uint8Array, width: number, height: number): Float32Array {
  const table = linear16Table();
  const n = width * height * 4;
  const out = new Float32Array(n);
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const available = Math.floor(bytes.byteLength / 2);
  for (let i = 0; i < n; i++) {
    const v = i < available ? view.getUint16(i * 2, true) : 65535;
    out[i] = (i & 3) === 3 ? v / 65535 : table[v];
  }
  return out;
}

// A linear image as little-endian 16-bit sRGB RGBA bytes, alpha 65535.
export function linearToRgba16(image: ImageLike): Uint8Array {
  const { linearToSrgb } = renderServices();
  const d = image.data;
  const n = image.width * image.height;
  const out = new Uint8Array(n * 8);
  const view = new DataView(out.buffer);
  for (let p = 0; p < n; p++) {
    for (let c = 0; c < 3; c++) view.setUint16((p * 4 + c) * 2, Math.round(65535 * linearToSrgb(d[p * 4 + c] ?? 0)), true);
    view.setUint16((p * 4 + 3) * 2, 65535, true);
  }
  return out;
}

// Test hook: tables are built again from the current services.
export function resetConversionTables(): void {
  srgb8 = null;
  linear16 = null;
}

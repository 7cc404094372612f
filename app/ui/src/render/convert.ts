// Pixel conversions of the page's renders that the engine does not carry: 16-bit sRGB to linear
// through a table built once, and linear back to 16-bit sRGB; and the catalogue name of an effect.
import { FILTER_CATALOG, ImageBuffer, LUT_INFO, linearToSrgb, srgbToLinear } from "../engine";
import type { ImageLike } from "./services";

let linear16: Float32Array | null = null;

// Entry v: the sRGB decoding of v / 65535.
function linear16Table(): Float32Array {
  if (!linear16) {
    const table = new Float32Array(65536);
    for (let v = 0; v < 65536; v++) table[v] = srgbToLinear(v / 65535);
    linear16 = table;
  }
  return linear16;
}

// Little-endian 16-bit sRGB RGBA bytes as a linear image; alpha scaled to 0..1 (opaque when
// the reply is short).
export function rgba16ToLinear(bytes: Uint8Array, width: number, height: number): ImageBuffer {
  const table = linear16Table();
  const n = width * height * 4;
  const out = new Float32Array(n);
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const available = Math.floor(bytes.byteLength / 2);
  for (let i = 0; i < n; i++) {
    const v = i < available ? view.getUint16(i * 2, true) : 65535;
    out[i] = (i & 3) === 3 ? v / 65535 : table[v];
  }
  return new ImageBuffer({ width, height, data: out });
}

// A linear image as little-endian 16-bit sRGB RGBA bytes, alpha 65535.
export function linearToRgba16(image: ImageLike): Uint8Array {
  const d = image.data;
  const n = image.width * image.height;
  const out = new Uint8Array(n * 8);
  const view = new DataView(out.buffer);
  for (let p = 0; p < n; p++) {
    for (let c = 0; c < 3; c++)
      view.setUint16((p * 4 + c) * 2, Math.round(65535 * linearToSrgb(d[p * 4 + c] ?? 0)), true);
    view.setUint16((p * 4 + 3) * 2, 65535, true);
  }
  return out;
}

// The name an effect has in the filter catalogue or the LUT list; the identifier otherwise.
export function effectName(effectId: string): string {
  if (effectId === LUT_INFO.id) return LUT_INFO.name;
  return FILTER_CATALOG.find((e) => e.id === effectId)?.name ?? effectId;
}

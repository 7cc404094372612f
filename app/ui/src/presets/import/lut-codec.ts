// The LUT reader and text form the importers need (".cube" files, tone curves as LUTs). The
// LUT effect's module provides them; until it does, LUT imports fail with a clear message.
export interface LutGrid {
  size: number;
  data: ArrayLike<number>;
}

export interface LutCodec {
  // Throws an Error with the reader's message when the text is not a usable LUT.
  parseCube(text: string): { table: LutGrid; title: string };
  encodeLut(table: LutGrid): string;
}

export const LUT_EFFECT_ID = "filter.lut";
export const LUT_IMPORT_MISSING = "LUT import is not available in this version.";

let codec: LutCodec | null = null;

export function provideLutCodec(next: LutCodec | null): void {
  codec = next;
}

export function lutCodec(): LutCodec {
  if (!codec) throw new Error(LUT_IMPORT_MISSING);
  return codec;
}

// A 3D grid of size points per side filled by fill(r, g, b, out), red varying fastest.
export function fillLut(
  size: number,
  fill: (r: number, g: number, b: number, out: number[]) => void,
): LutGrid {
  const data = new Float32Array(size * size * size * 3);
  const out = [0, 0, 0];
  let k = 0;
  for (let bi = 0; bi < size; bi++) {
    for (let gi = 0; gi < size; gi++) {
      for (let ri = 0; ri < size; ri++) {
        fill(ri / (size - 1), gi / (size - 1), bi / (size - 1), out);
        data[k++] = out[0];
        data[k++] = out[1];
        data[k++] = out[2];
      }
    }
  }
  return { size, data };
}

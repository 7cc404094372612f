// LUTs on the page: the ".cube" reader and resampler, the text form an edit carries
// ("lut1;N;base64 of 16-bit values"), its decoder with a small cache, and the renderer of
// "filter.lut" (trilinear lookup in sRGB-encoded values, mixed with the input by a strength).
import { throwIfCancelled, type CancelSignal } from "../cancel";
import { linearToSrgb, srgbToLinear } from "../color";
import { ownValue, type EffectDefinition } from "../effect";
import { LUT_INFO, LUT_PARAMETERS } from "../filters/catalog";
import type { ImageBuffer } from "../image-buffer";
import { clamp } from "../math";

export const LUT_EFFECT_ID = "filter.lut";
export const LUT_MAX_SIZE = 33;

// size points per axis; values N³ × 3, red fastest, then green, then blue, channels R, G, B.
export interface LutTable {
  size: number;
  data: ArrayLike<number>;
}

export interface CubeLut {
  table: LutTable;
  title: string;
}

// A table as a ".cube" file holds it, before resampling.
export interface CubeSource {
  kind: "3d" | "1d";
  size: number;
  values: ArrayLike<number>;
  min: readonly [number, number, number];
  max: readonly [number, number, number];
}

export const CUBE_NO_SIZE = "Not a .cube LUT (no valid LUT_3D_SIZE or LUT_1D_SIZE).";
export const CUBE_BAD_DOMAIN = "The LUT's DOMAIN_MIN / DOMAIN_MAX are invalid.";

const MAX_CUBE_SIZE = 256;
// No table needs more triples than the largest 3D grid; further data lines are extra.
const MAX_TRIPLES = MAX_CUBE_SIZE ** 3;

// Cell and fraction of x on an axis of n points: p = x (n − 1) limited to 0..n − 1, the cell at
// most n − 2.
function cell(x: number, n: number): [number, number] {
  const p = Math.min(Math.max(x * (n - 1), 0), n - 1);
  const i = Math.min(Math.floor(p), n - 2);
  return [i, p - i];
}

// Trilinear interpolation of the three outputs at (r, g, b), along red, then green, then blue.
function lookup3d(data: ArrayLike<number>, n: number, r: number, g: number, b: number, out: number[]): void {
  const [ir, tr] = cell(r, n);
  const [ig, tg] = cell(g, n);
  const [ib, tb] = cell(b, n);
  const sg = 3 * n,
    sb = 3 * n * n;
  const base = 3 * (ir + n * (ig + n * ib));
  for (let c = 0; c < 3; ++c) {
    const k = base + c;
    const c00 = data[k] + (data[k + 3] - data[k]) * tr;
    const c10 = data[k + sg] + (data[k + sg + 3] - data[k + sg]) * tr;
    const c01 = data[k + sb] + (data[k + sb + 3] - data[k + sb]) * tr;
    const c11 = data[k + sb + sg] + (data[k + sb + sg + 3] - data[k + sb + sg]) * tr;
    const c0 = c00 + (c10 - c00) * tg;
    const c1 = c01 + (c11 - c01) * tg;
    out[c] = c0 + (c1 - c0) * tb;
  }
}

// Resamples a table onto `grid` points per axis: each grid coordinate is mapped into the
// table's domain and looked up (trilinearly in a 3D table, per channel in a 1D table).
export function buildLut(source: CubeSource, grid: number): LutTable {
  const n = source.size;
  const data = new Float64Array(grid * grid * grid * 3);
  const at = [0, 0, 0];
  const looked = [0, 0, 0];
  for (let b = 0; b < grid; ++b) {
    for (let g = 0; g < grid; ++g) {
      for (let r = 0; r < grid; ++r) {
        const idx = [r, g, b];
        for (let c = 0; c < 3; ++c)
          at[c] = (idx[c] / (grid - 1) - source.min[c]) / (source.max[c] - source.min[c]);
        const o = 3 * (r + grid * (g + grid * b));
        if (source.kind === "3d") {
          lookup3d(source.values, n, at[0], at[1], at[2], looked);
          data[o] = looked[0];
          data[o + 1] = looked[1];
          data[o + 2] = looked[2];
        } else {
          for (let c = 0; c < 3; ++c) {
            const [i, t] = cell(at[c], n);
            const lo = source.values[3 * i + c];
            data[o + c] = lo + (source.values[3 * (i + 1) + c] - lo) * t;
          }
        }
      }
    }
  }
  return { size: grid, data };
}

function finiteNumbers(tokens: string[], from: number, count: number): number[] | null {
  const out: number[] = [];
  for (let k = from; k < from + count; ++k) {
    const v = Number(tokens[k]);
    if (tokens[k] === undefined || !Number.isFinite(v)) return null;
    out.push(v);
  }
  return out;
}

// Reads a ".cube" file. Throws an Error carrying the reader's message when the text is not a
// usable table.
export function parseCube(text: string): CubeLut {
  let title = "";
  let size3d: number | null = null;
  let size1d: number | null = null;
  let min: [number, number, number] = [0, 0, 0];
  let max: [number, number, number] = [1, 1, 1];
  const values: number[] = [];
  let triples = 0;
  for (const raw of String(text).split(/\r?\n/)) {
    const line = raw.trim();
    if (line === "" || line.startsWith("#")) continue;
    const head = line.slice(0, 20).toUpperCase();
    const tokens = line.split(/\s+/);
    if (head.startsWith("TITLE")) {
      let t = line.slice(5).trim();
      if (t.startsWith('"')) t = t.slice(1);
      if (t.endsWith('"')) t = t.slice(0, -1);
      title = t;
    } else if (head.startsWith("LUT_3D_SIZE")) {
      size3d = Number(tokens[1]);
    } else if (head.startsWith("LUT_1D_SIZE")) {
      size1d = Number(tokens[1]);
    } else if (head.startsWith("DOMAIN_MIN")) {
      const v = finiteNumbers(tokens, 1, 3);
      if (v) min = [v[0], v[1], v[2]];
    } else if (head.startsWith("DOMAIN_MAX")) {
      const v = finiteNumbers(tokens, 1, 3);
      if (v) max = [v[0], v[1], v[2]];
    } else if (head.startsWith("LUT_3D_INPUT_RANGE") || head.startsWith("LUT_1D_INPUT_RANGE")) {
      const v = finiteNumbers(tokens, 1, 2);
      if (v) {
        min = [v[0], v[0], v[0]];
        max = [v[1], v[1], v[1]];
      }
    } else if (/^[0-9+\-.]/.test(line)) {
      const v = finiteNumbers(tokens, 0, 3);
      if (v && triples < MAX_TRIPLES) {
        values.push(v[0], v[1], v[2]);
        ++triples;
      }
    }
  }
  const kind = size3d !== null ? "3d" : "1d";
  const n = kind === "3d" ? size3d : size1d;
  if (n === null || !Number.isInteger(n) || n < 2 || n > MAX_CUBE_SIZE) throw new Error(CUBE_NO_SIZE);
  const needed = kind === "3d" ? n * n * n : n;
  if (triples < needed) throw new Error(`The LUT is incomplete (${triples} of ${needed} entries).`);
  for (let c = 0; c < 3; ++c) if (!(max[c] > min[c])) throw new Error(CUBE_BAD_DOMAIN);
  const source: CubeSource = { kind, size: n, values: values.slice(0, needed * 3), min, max };
  const unitDomain = min.every((v) => v === 0) && max.every((v) => v === 1);
  if (kind === "3d" && n <= LUT_MAX_SIZE && unitDomain)
    return { table: { size: n, data: source.values }, title };
  return { table: buildLut(source, kind === "3d" ? Math.min(n, LUT_MAX_SIZE) : LUT_MAX_SIZE), title };
}

const ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

function base64(bytes: Uint8Array): string {
  const parts: string[] = [];
  let chunk = "";
  for (let i = 0; i < bytes.length; i += 3) {
    const n = (bytes[i] << 16) | ((bytes[i + 1] ?? 0) << 8) | (bytes[i + 2] ?? 0);
    chunk +=
      ALPHABET[(n >> 18) & 63] +
      ALPHABET[(n >> 12) & 63] +
      (i + 1 < bytes.length ? ALPHABET[(n >> 6) & 63] : "=") +
      (i + 2 < bytes.length ? ALPHABET[n & 63] : "=");
    if (chunk.length >= 4096) {
      parts.push(chunk);
      chunk = "";
    }
  }
  parts.push(chunk);
  return parts.join("");
}

// The text form: each value limited to 0..1, × 65535, rounded, two bytes low first.
export function encodeLut(table: LutTable): string {
  const count = table.size ** 3 * 3;
  const bytes = new Uint8Array(count * 2);
  for (let i = 0; i < count; ++i) {
    const v = Math.round(clamp(table.data[i]) * 65535);
    bytes[2 * i] = v & 255;
    bytes[2 * i + 1] = v >> 8;
  }
  return `lut1;${table.size};${base64(bytes)}`;
}

const CODES = (() => {
  const codes = new Int8Array(128).fill(-1);
  for (let i = 0; i < ALPHABET.length; ++i) codes[ALPHABET.charCodeAt(i)] = i;
  return codes;
})();

function parseLutText(text: string): LutTable | null {
  const parts = text.split(";", 3);
  if (parts.length < 3 || parts[0] !== "lut1" || !/^\+?[0-9]+$/.test(parts[1])) return null;
  const n = Number(parts[1]);
  if (!(n >= 2 && n <= 64) || parts[2] === "") return null;
  const payload = parts[2];
  const need = n * n * n * 6;
  const bytes = new Uint8Array(need);
  let filled = 0,
    group = 0,
    count = 0;
  for (let k = 0; k < payload.length && filled < need; ++k) {
    const ch = payload.charCodeAt(k);
    const code = ch < 128 ? CODES[ch] : -1;
    if (code < 0) continue;
    group = (group << 6) | code;
    if (++count === 4) {
      for (const byte of [(group >> 16) & 255, (group >> 8) & 255, group & 255])
        if (filled < need) bytes[filled++] = byte;
      group = 0;
      count = 0;
    }
  }
  if (filled < need) return null;
  const data = new Float32Array(n * n * n * 3);
  for (let i = 0; i < data.length; ++i) data[i] = (bytes[2 * i] | (bytes[2 * i + 1] << 8)) / 65535;
  return { size: n, data };
}

const DECODED_LIMIT = 8;
const decoded = new Map<string, LutTable | null>();

// The table of a text form, or null; repeated texts (failed ones too) come from a small cache.
export function decodeLut(text: unknown): LutTable | null {
  if (typeof text !== "string" || text === "") return null;
  if (decoded.has(text)) return decoded.get(text)!;
  const table = parseLutText(text);
  if (decoded.size >= DECODED_LIMIT) decoded.clear();
  decoded.set(text, table);
  return table;
}

// The table applied over a copy of the image; strength in percent. Alpha is left alone.
export function applyLut(
  image: ImageBuffer,
  table: LutTable,
  strength: number,
  signal?: CancelSignal | null,
): ImageBuffer {
  const s = clamp(strength / 100);
  const out = image.clone();
  const { width, height } = out;
  const d = out.data;
  const m = [0, 0, 0];
  const looked = [0, 0, 0];
  for (let y = 0; y < height; ++y) {
    throwIfCancelled(signal);
    for (let x = 0; x < width; ++x) {
      const k = 4 * (y * width + x);
      m[0] = linearToSrgb(d[k]);
      m[1] = linearToSrgb(d[k + 1]);
      m[2] = linearToSrgb(d[k + 2]);
      lookup3d(table.data, table.size, m[0], m[1], m[2], looked);
      for (let c = 0; c < 3; ++c) d[k + c] = srgbToLinear(m[c] + (looked[c] - m[c]) * s);
    }
  }
  return out;
}

export interface LutValues {
  strength: number;
  lut: string;
  lutName: string;
}

function validateLut(values: unknown): LutValues {
  const strength = ownValue(values, "strength");
  const lut = ownValue(values, "lut");
  const name = ownValue(values, "lutName");
  return {
    strength:
      typeof strength === "number" && Number.isFinite(strength)
        ? Math.min(100, Math.max(0, Math.round(strength)))
        : 100,
    lut: typeof lut === "string" ? lut : "",
    lutName: typeof name === "string" ? name.slice(0, 120) : "",
  };
}

export const lutEffect: EffectDefinition<LutValues> = {
  id: LUT_EFFECT_ID,
  name: LUT_INFO.name,
  category: "color",
  description: LUT_INFO.description,
  version: 1,
  parameters: LUT_PARAMETERS,
  defaults: Object.freeze({ strength: 100, lut: "", lutName: "" }),
  validate: validateLut,
  process: (image, values, options) => {
    const table = decodeLut(values.lut);
    if (!table || values.strength === 0) return image;
    return applyLut(image, table, values.strength, options.signal);
  },
  serialize: validateLut,
};

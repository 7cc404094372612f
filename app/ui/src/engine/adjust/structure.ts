// "core.structure" on the page: multi-scale local detail with tonal and halo protection, the
// same formula as the engine's (luminance split into three Gaussian detail bands, soft limits,
// halo damping, highlight and shadow fades, applied as a luminance ratio).
import type { EffectDefinition, ParameterSpec, ProcessOptions } from "../effect";
import { ownValue } from "../effect";
import { ImageBuffer } from "../image-buffer";
import { decomposeLuminance } from "../luminance";
import { clamp } from "../math";
import { softLimit } from "../tone";

export interface StructureValues {
  structure: number;
  fineDetail: number;
  mediumDetail: number;
  largeDetail: number;
  strength: number;
  haloProtection: number;
  highlightProtection: number;
  shadowProtection: number;
}

type StructureKey = keyof StructureValues;

const ROWS: ReadonlyArray<[StructureKey, string, number]> = [
  ["structure", "Structure", 35],
  ["fineDetail", "Fine Detail", 22],
  ["mediumDetail", "Medium Detail", 38],
  ["largeDetail", "Large Detail", 16],
  ["strength", "Strength", 70],
  ["haloProtection", "Halo Protection", 70],
  ["highlightProtection", "Highlight Protection", 45],
  ["shadowProtection", "Shadow Protection", 55],
];

export const STRUCTURE_PARAMETERS: Readonly<Record<StructureKey, ParameterSpec>> = Object.freeze(
  Object.fromEntries(
    ROWS.map(([key, label, def]) => [
      key,
      { type: "number", label, min: 0, max: 100, step: 1, default: def },
    ]),
  ) as Record<StructureKey, ParameterSpec>,
);

export const structureDefaults: Readonly<StructureValues> = Object.freeze(
  Object.fromEntries(ROWS.map(([key, , def]) => [key, def])) as unknown as StructureValues,
);

// A value that is not a number takes the key's default; a number that is not finite becomes 0;
// the others are limited to 0..100.
export function validateStructure(values: unknown): StructureValues {
  const out = { ...structureDefaults };
  for (const [key, , def] of ROWS) {
    const v = ownValue(values, key);
    out[key] = typeof v !== "number" ? def : Number.isFinite(v) ? Math.min(100, Math.max(0, v)) : 0;
  }
  return out;
}

// Band radii for a picture whose long side is `longSide`; previews use smaller ones.
export function structureRadii(longSide: number, preview: boolean): [number, number, number] {
  const q = longSide / 3000;
  let s = Number.isFinite(q) ? Math.min(2.2, Math.max(0.55, q)) : 0.55;
  if (preview) s *= 0.72;
  return [
    Math.max(1, Math.round(1.2 * s)),
    Math.max(2, Math.round(4.5 * s)),
    Math.max(4, Math.round(15 * s)),
  ];
}

export function processStructure(
  image: ImageBuffer,
  values: StructureValues,
  options: ProcessOptions = {},
): ImageBuffer {
  const p = validateStructure(values);
  const { width, height } = image;
  const radii = structureRadii(Math.max(width, height), options.mode === "preview");
  const bands = decomposeLuminance(image, radii, options.signal);
  const k = (p.structure / 100) * (p.strength / 100);
  const cF = k * (p.fineDetail / 100) * 1.5;
  const cM = k * (p.mediumDetail / 100) * 1.25;
  const cL = k * (p.largeDetail / 100) * 0.95;
  const h = p.haloProtection / 100;
  const hp = Math.min(Math.max(p.highlightProtection / 100, 0), 1);
  const sp = Math.min(Math.max(p.shadowProtection / 100, 0), 1);
  const limitF = Math.max(0.035 + 0.035 * (1 - h), 0.000001);
  const limitM = Math.max(0.065 + 0.05 * (1 - h), 0.000001);
  const limitL = Math.max(0.1 + 0.06 * (1 - h), 0.000001);

  const out = ImageBuffer.empty(width, height);
  const src = image.data,
    d = out.data;
  for (let i = 0; i < width * height; ++i) {
    const y = bands.luminance[i];
    const fine = softLimit(bands.fine[i], limitF);
    const medium = softLimit(bands.medium[i], limitM);
    const large = softLimit(bands.large[i], limitL);
    const t = clamp((3.2 * Math.abs(medium) + 5.2 * Math.abs(large) - 0.08) / 0.24);
    const damp = 1 - t * t * (3 - 2 * t) * h * 0.82;
    const a = clamp((y - 0.55) / 0.45);
    const b = clamp(y / 0.35);
    const protect = (1 - a * a * (3 - 2 * a) * hp) * (1 - (1 - b * b * (3 - 2 * b)) * sp);
    const change = protect * (fine * cF + (medium * cM + large * cL) * damp);
    const y2 = clamp(y + change);
    const j = 4 * i;
    if (y > 0.0001) {
      const ratio = Math.min(4, Math.max(0.25, y2 / y));
      d[j] = clamp(src[j] * ratio);
      d[j + 1] = clamp(src[j + 1] * ratio);
      d[j + 2] = clamp(src[j + 2] * ratio);
    } else {
      d[j] = clamp(src[j] + change);
      d[j + 1] = clamp(src[j + 1] + change);
      d[j + 2] = clamp(src[j + 2] + change);
    }
    d[j + 3] = clamp(src[j + 3]);
  }
  return out.sanitize();
}

export const structureEffect: EffectDefinition<StructureValues> = {
  id: "core.structure",
  name: "Structure",
  category: "core",
  description: "Multi-scale local detail with tonal and halo protection.",
  version: 1,
  parameters: STRUCTURE_PARAMETERS,
  defaults: structureDefaults,
  validate: validateStructure,
  process: (image, values, options) => processStructure(image, values, options),
  serialize: validateStructure,
};

// "filter.detail-boost": the structure kernel with settings derived from the filter's amount,
// fine detail and halo protection (resolved values).
export function detailBoostValues(values: Readonly<Record<string, number>>): StructureValues {
  const a = values.amount ?? 0;
  const finite = (v: number) => (Number.isFinite(v) ? Math.min(100, Math.max(0, v)) : 0);
  const halo = values.haloProtection;
  return {
    structure: finite(30 + 0.5 * a),
    fineDetail: finite(values.fine ?? 0),
    mediumDetail: finite(30 + 0.3 * a),
    largeDetail: finite(10 + 0.25 * a),
    strength: finite(60 + 0.3 * a),
    haloProtection: finite(halo > 55 ? halo : 55),
    highlightProtection: 50,
    shadowProtection: 55,
  };
}

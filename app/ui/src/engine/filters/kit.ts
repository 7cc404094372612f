// The filter kit: parameter builders, `defineFilter` (resolution of a filter's values against
// its rows) and the primitives the page's filter kernels share.
import { throwIfCancelled } from "../cancel";
import { ownValue, type EffectDefinition, type ParameterSpec, type ProcessOptions } from "../effect";
import { toGamma, toLinear } from "../gamma";
import { ImageBuffer } from "../image-buffer";
import { clamp } from "../math";
import { GRAY_GRADIENT, HUE_GRADIENT, WARM_GRADIENT } from "./catalog";

export { AREA_PARAMS, GRAY_GRADIENT, HUE_GRADIENT, WARM_GRADIENT } from "./catalog";
export { clamp, toGamma, toLinear };

export type FilterValues = Record<string, number>;
export type FilterKernel = (
  image: ImageBuffer,
  values: FilterValues,
  context: ProcessOptions,
) => ImageBuffer | Promise<ImageBuffer>;
// One family's kernels by filter id.
export type FilterKernels = Readonly<Record<string, FilterKernel>>;

type Extra = Partial<Omit<ParameterSpec, "type" | "label" | "min" | "max" | "default">>;

export function num(label: string, min: number, max: number, def: number, extra: Extra = {}): ParameterSpec {
  return { type: "number", label, min, max, step: 1, default: def, ...extra };
}

export function amount(label: string, def: number, extra: Extra = {}): ParameterSpec {
  return num(label, 0, 100, def, { unit: "%", ...extra });
}

export function signed(label: string, def: number, extra: Extra = {}): ParameterSpec {
  return num(label, -100, 100, def, extra);
}

export function hue(label: string, def: number): ParameterSpec {
  return num(label, 0, 360, def, { unit: "°", gradient: HUE_GRADIENT });
}

export const GRADIENTS = { HUE_GRADIENT, GRAY_GRADIENT, WARM_GRADIENT } as const;

export interface FilterSpec {
  id: string;
  name: string;
  group: string;
  description: string;
  params: Readonly<Record<string, ParameterSpec>>;
  process: FilterKernel;
}

export interface FilterDefinition extends EffectDefinition<FilterValues> {
  group: string;
}

export function categoryOf(group: string): string {
  return group === "Black & White" ? "bw" : group === "Color" ? "color" : "core";
}

// Every row in order: the value when it is a finite number, else the default; rows whose step
// is 1 or more round half up; then the row's range. Keys that are not rows are dropped.
export function resolveFilterValues(
  params: Readonly<Record<string, ParameterSpec>>,
  values: unknown,
): FilterValues {
  const out: FilterValues = {};
  for (const key of Object.keys(params)) {
    const row = params[key];
    const raw = ownValue(values, key);
    let v = typeof raw === "number" && Number.isFinite(raw) ? raw : row.default;
    if (row.step >= 1) v = Math.floor(v + 0.5);
    out[key] = Math.min(row.max, Math.max(row.min, v));
  }
  return out;
}

export function defineFilter(spec: FilterSpec): FilterDefinition {
  const { id, name, group, description, params } = spec;
  const run = spec.process;
  return {
    id,
    name,
    group,
    description,
    category: categoryOf(group),
    version: 1,
    parameters: params,
    defaults: Object.freeze(resolveFilterValues(params, {})),
    validate: (values) => resolveFilterValues(params, values),
    process: (image, values, context) => run(image, resolveFilterValues(params, values), context),
    serialize: (values) => resolveFilterValues(params, values),
  };
}

export function luma(r: number, g: number, b: number): number {
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

// A per-pixel gamma kernel: fn receives the pixel's gamma red, green and blue (a three-value
// array it may rewrite and return), x, y and the pixel index; the results are clamped and
// decoded. Alpha is kept. The cancel signal is tested before every row.
export type GammaPixelFn = (rgb: number[], x: number, y: number, i: number) => ArrayLike<number>;

export function mapGamma(
  image: ImageBuffer,
  context: ProcessOptions | null | undefined,
  fn: GammaPixelFn,
): ImageBuffer {
  const out = image.clone();
  const { width, height } = image;
  const src = image.data,
    d = out.data;
  const signal = context?.signal;
  const rgb = [0, 0, 0];
  for (let y = 0; y < height; ++y) {
    throwIfCancelled(signal);
    for (let x = 0; x < width; ++x) {
      const i = y * width + x;
      const k = 4 * i;
      rgb[0] = toGamma(src[k]);
      rgb[1] = toGamma(src[k + 1]);
      rgb[2] = toGamma(src[k + 2]);
      const res = fn(rgb, x, y, i);
      d[k] = toLinear(clamp(res[0]));
      d[k + 1] = toLinear(clamp(res[1]));
      d[k + 2] = toLinear(clamp(res[2]));
    }
  }
  return out.sanitize();
}

// The gamma luma plane: toGamma(min(1, luma)) per pixel; a NaN luma counts as 1.
export function lumaPlane(image: ImageBuffer): Float32Array {
  const n = image.width * image.height;
  const d = image.data;
  const out = new Float32Array(n);
  for (let i = 0; i < n; ++i) {
    const y = luma(d[4 * i], d[4 * i + 1], d[4 * i + 2]);
    out[i] = toGamma(Number.isNaN(y) ? 1 : Math.min(1, y));
  }
  return out;
}

// The colour of a hue (degrees) at full saturation, as red, green, blue.
export function hueColor(h: number): [number, number, number] {
  const hh = ((h % 360) + 360) % 360;
  const s = hh / 60;
  const x = 1 - Math.abs((s % 2) - 1);
  let sector = Math.floor(s);
  if (!(sector >= 0)) sector = 0;
  if (sector > 5) sector = 5;
  switch (sector) {
    case 0:
      return [1, x, 0];
    case 1:
      return [x, 1, 0];
    case 2:
      return [0, 1, x];
    case 3:
      return [0, x, 1];
    case 4:
      return [x, 0, 1];
    default:
      return [1, 0, x];
  }
}

export function hueSat(r: number, g: number, b: number): { hue: number; sat: number } {
  const mx = Math.max(r, g, b),
    mn = Math.min(r, g, b);
  const d = mx - mn;
  if (d < 0.000001) return { hue: 0, sat: 0 };
  let h: number;
  if (mx === r) h = 60 * (((g - b) / d) % 6);
  else if (mx === g) h = 60 * ((b - r) / d + 2);
  else h = 60 * ((r - g) / d + 4);
  if (h < 0) h += 360;
  if (h >= 360) h -= 360;
  return { hue: h, sat: mx > 0 ? d / mx : 0 };
}

export function hueDistance(a: number, b: number): number {
  const d = Math.abs(a - b) % 360;
  return d > 180 ? 360 - d : d;
}

// Values that no kernel of the page renders yet fail the step with this text.
export function missingKernel(id: string): FilterKernel {
  return () => {
    throw new Error("Effect not available in the page renderer yet: " + id);
  };
}

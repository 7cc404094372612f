// The 22 filters rendered by core.basic with values mapped from their own parameters.
import { processBasic } from "../adjust/basic";
import { validateBasic } from "../adjust/basic-params";
import type { ParameterSpec } from "../effect";
import {
  defineFilter,
  type FilterDefinition,
  type FilterKernel,
  type FilterKernels,
  type FilterValues,
} from "./kit";

export type BasicMapping = (v: FilterValues) => Record<string, number>;

export function basicMappedKernel(mapping: BasicMapping): FilterKernel {
  return (image, values, context) => processBasic(image, validateBasic(mapping(values)), context);
}

export function defineBasicMappedFilter(
  id: string,
  name: string,
  group: string,
  description: string,
  params: Readonly<Record<string, ParameterSpec>>,
  mapping: BasicMapping,
): FilterDefinition {
  return defineFilter({ id, name, group, description, params, process: basicMappedKernel(mapping) });
}

export const BASIC_MAPPINGS: Readonly<Record<string, BasicMapping>> = {
  "filter.exposure": (v) => ({
    exposure: v.exposure,
    contrast: v.contrast,
    highlights: v.highlights,
    shadows: v.shadows,
    whites: v.whites,
    blacks: v.blacks,
  }),
  "filter.white-balance": (v) => ({ temperature: v.temperature, tint: v.tint }),
  "filter.vibrance": (v) => ({ vibrance: v.vibrance, saturation: v.saturation }),
  "filter.tone-curve": (v) => ({
    curveHighlights: v.curveHighlights,
    curveLights: v.curveLights,
    curveDarks: v.curveDarks,
    curveShadows: v.curveShadows,
  }),
  "filter.dehaze": (v) => ({ dehaze: v.amount }),
  "filter.sunlight": (v) => ({
    temperature: 0.3 * v.strength,
    glow: 0.3 * v.strength,
    exposure: (v.brightness / 100) * 0.6,
    highlights: -0.2 * v.strength,
    vibrance: 0.2 * v.strength,
  }),
  "filter.reflector": (v) => ({
    shadows: 0.55 * v.strength,
    fade: 0.1 * v.strength,
    temperature: 0.25 * v.warmth,
    lum_orange: 0.15 * v.strength,
    sat_orange: 0.12 * v.warmth,
  }),
  "filter.vignette": (v) => ({
    vignette: v.amount,
    vignetteMidpoint: v.midpoint,
    vignetteRoundness: v.roundness,
    vignetteFeather: v.feather,
    vignetteHighlights: v.highlights,
  }),
  "filter.midnight": (v) => ({
    temperature: -0.5 * v.strength,
    exposure: (-v.strength / 100) * 0.6,
    saturation: -0.4 * v.strength,
    contrast: 0.3 * v.strength,
    glow: v.glow,
    vignette: -0.4 * v.strength,
  }),
  "filter.brilliance": (v) => ({
    vibrance: v.vibrance,
    temperature: 0.6 * v.warmth,
    exposure: (v.brightness / 100) * 0.8,
  }),
  "filter.polarizer": (v) => ({
    sat_blue: 0.5 * v.strength,
    lum_blue: -0.45 * v.strength,
    sat_aqua: 0.35 * v.strength,
    lum_aqua: -0.25 * v.strength,
    dehaze: 0.15 * v.strength,
    highlights: -0.2 * v.strength,
  }),
  "filter.foliage": (v) => ({
    sat_green: 0.6 * v.strength,
    lum_green: -0.12 * v.strength,
    hue_green: -0.1 * v.strength,
    sat_yellow: 0.35 * v.yellows,
    hue_yellow: -0.1 * v.yellows,
  }),
  "filter.skylight": (v) => ({
    temperature: 0.35 * v.strength,
    tint: 0.08 * v.strength,
    sat_orange: 0.15 * v.strength,
  }),
  "filter.hdr": (v) => ({
    highlights: -v.strength,
    shadows: 0.9 * v.strength,
    clarity: 0.6 * v.detail,
    texture: 0.3 * v.detail,
    vibrance: 0.2 * v.strength,
    whites: 0.2 * v.strength,
    blacks: -0.2 * v.strength,
  }),
  "filter.dark-contrasts": (v) => ({
    contrast: 0.5 * v.contrast + 0.5 * v.strength,
    highlights: -0.6 * v.strength,
    clarity: 0.5 * v.strength,
    saturation: 0.5 * v.saturation - 0.5 * v.strength,
    blacks: -0.2 * v.strength,
    exposure: (v.brightness / 100) * 0.6,
  }),
  "filter.glow": (v) => ({
    glow: v.glow,
    clarity: -0.6 * v.softness,
    saturation: v.saturation,
    contrast: 0.15 * v.glow,
  }),
  "filter.haze": (v) => ({
    dehaze: -0.8 * v.density,
    temperature: 0.4 * v.coolness,
    saturation: -0.3 * v.density,
    exposure: (v.density / 100) * 0.2,
  }),
  "filter.grain": (v) => ({ grain: v.amount, grainSize: v.size }),
  "filter.matte": (v) => ({
    fade: 0.6 * v.fade,
    curveShadows: 0.6 * v.fade,
    contrast: -0.25 * v.fade,
    saturation: -0.25 * v.fade,
    temperature: 0.5 * v.warmth,
  }),
  "filter.bleach": (v) => ({
    saturation: -0.8 * v.strength,
    contrast: 0.7 * v.contrast,
    clarity: 0.35 * v.strength,
    highlights: -0.2 * v.strength,
  }),
  "filter.pastel": (v) => ({
    exposure: (v.strength / 100) * 0.4,
    contrast: -0.4 * v.strength,
    fade: 0.5 * v.strength,
    saturation: -0.3 * v.strength,
    vibrance: 0.25 * v.strength,
    curveShadows: 0.3 * v.strength,
  }),
  "filter.infrared": (v) => ({
    saturation: -100,
    lum_green: Math.min(1.2 * v.strength, 100),
    lum_yellow: 0.85 * v.strength,
    lum_blue: -0.85 * v.strength,
    lum_aqua: -0.55 * v.strength,
    glow: v.glow,
    contrast: 20,
  }),
};

export const kernels: FilterKernels = Object.fromEntries(
  Object.entries(BASIC_MAPPINGS).map(([id, mapping]) => [id, basicMappedKernel(mapping)]),
);

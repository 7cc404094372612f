export { COLOR_EFEX_FACTORS, convertColorEfex, isColorEfexPreset, NOT_COLOR_EFEX } from "./color-efex";
export { convertCube } from "./cube";
export { curveFunction } from "./curve";
export { fnvHash, textHash } from "./hashes";
export { convertLightroom, isLightroomXmp, isLrTemplate, readLrTemplate, readXmp } from "./lightroom";
export type { LightroomSettings } from "./lightroom";
export { fillLut, LUT_EFFECT_ID, LUT_IMPORT_MISSING, lutCodec, provideLutCodec } from "./lut-codec";
export type { LutCodec, LutGrid } from "./lut-codec";

// The page's image engine: image utilities, edit model and compatibility pipeline, masks,
// core.basic and the filter library.
export * from "./blur";
export * from "./cancel";
export * from "./color";
export * from "./effect";
export * from "./gamma";
export * from "./image-buffer";
export * from "./luminance";
export * from "./masks";
export * from "./math";
export * from "./pipeline";
export * from "./tone";
export * from "./adjust/basic";
export * from "./adjust/basic-params";
export * from "./adjust/basic-tone";
export * from "./adjust/light-zones";
export * from "./adjust/lut";
export * from "./adjust/structure";
export { effectRegistry, LIGHT_ZONES_FILTER } from "./effects";
export * from "./filters";
export * from "./filters/kit";
export * from "./restore";
export { BASIC_MAPPINGS, basicMappedKernel, defineBasicMappedFilter } from "./filters/basic-mapped";
export * from "./preview";

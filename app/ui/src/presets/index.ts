export * from "./model";
export {
  builtInPresets,
  makeBuiltInPreset,
  PASTEL_BASE,
  PRESET_CATEGORIES,
  STRUCTURE_CRISP,
  STRUCTURE_NATURAL,
  STRUCTURE_STRONG,
  STRUCTURE_SUBTLE,
} from "./built-in";
export { ILVO_CATEGORIES, ilvoPresets, makeIlvoPreset } from "./ilvo";
export { readPresetText } from "./read-text";
export {
  EXPORT_FILE_NAME,
  exportPresets,
  importPresets,
  loadUserPresets,
  newPresetId,
  presetFromStack,
  presetsFileText,
  saveUserPresets,
  USER_PRESETS_KEY,
  type ImportResult,
} from "./user-presets";
export * from "./persistent";
export * from "./import";

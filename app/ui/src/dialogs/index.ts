export { BatchDialog } from "./BatchDialog";
export type { BatchDialogProps, BatchRunWatch } from "./BatchDialog";
export { CURRENT_LOOK, durationText, type CurrentEdit } from "./batch-text";
export { WatermarkButton } from "./WatermarkButton";
export { WatermarkFields } from "./WatermarkFields";
export * from "./watermark";

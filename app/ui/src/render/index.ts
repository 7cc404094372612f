export { applyPipelineAsNewLayer, editName, recordedEdit, suggestedName } from "./apply";
export { batch, BATCH_EXTENSIONS } from "./batch";
export type { BatchJob, BatchProgress, BatchSummary } from "./batch";
export { prefetchBeforeImage, renderPreview, renderRegion } from "./preview";
export type { PreviewOptions, PreviewResult, RegionResult } from "./preview";
export { HISTOGRAM_CHANNELS, HISTOGRAM_IMAGE_HEIGHT, HISTOGRAM_IMAGE_WIDTH } from "./histograms";
export type { HistogramSet } from "./histograms";
export { provideRenderServices, renderServices } from "./services";
export type { PagePipeline, RenderServices } from "./services";

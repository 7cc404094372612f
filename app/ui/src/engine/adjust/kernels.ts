// Page kernels of the filter steps built on the adjustments (detail boost, light zones), by id.
import type { FilterKernels } from "../filters/kit";
import { processLightZones } from "./light-zones";
import { detailBoostValues, processStructure } from "./structure";

export const kernels: FilterKernels = {
  "filter.detail-boost": (image, values, context) =>
    processStructure(image, detailBoostValues(values), context),
  "filter.light-zones": processLightZones,
};

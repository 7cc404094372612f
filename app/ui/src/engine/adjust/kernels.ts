// Page kernels of the filter steps built on the adjustments (detail boost, light zones), by id.
import type { FilterKernels } from "../filters/kit";

export const kernels: FilterKernels = {};

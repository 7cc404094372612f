// Page kernels of the restoration filter steps, by filter id.
import type { FilterKernels } from "../filters/kit";

export const kernels: FilterKernels = {};

// Page kernels of the mono filter family, by filter id.
import type { FilterKernels } from "./kit";

export const kernels: FilterKernels = {};

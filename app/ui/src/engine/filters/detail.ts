// Page kernels of the detail filter family, by filter id.
import type { FilterKernels } from "./kit";

export const kernels: FilterKernels = {};

// Page kernels of the contrast filter family, by filter id.
import type { FilterKernels } from "./kit";

export const kernels: FilterKernels = {};

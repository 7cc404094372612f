// Page kernels of the skin filter family, by filter id.
import type { FilterKernels } from "./kit";

export const kernels: FilterKernels = {};

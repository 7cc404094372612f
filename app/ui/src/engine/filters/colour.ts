// Page kernels of the colour filter family, by filter id.
import type { FilterKernels } from "./kit";

export const kernels: FilterKernels = {};

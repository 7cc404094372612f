// Page kernels of the light filter family, by filter id.
import type { FilterKernels } from "./kit";

export const kernels: FilterKernels = {};

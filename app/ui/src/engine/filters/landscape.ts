// Page kernels of the landscape filter family, by filter id.
import type { FilterKernels } from "./kit";

export const kernels: FilterKernels = {};

// Page kernels of the face filter family, by filter id.
import type { FilterKernels } from "./kit";

export const kernels: FilterKernels = {};

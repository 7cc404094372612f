// Page kernels of the restoration filter steps, by filter id.
import type { FilterKernels } from "../filters/kit";
import { defringeUnchanged } from "./defringe";
import { dustRemoval } from "./dust";
import { waterReflection } from "./water";

export const kernels: FilterKernels = {
  "filter.water-reflection": waterReflection,
  "filter.dust-removal": dustRemoval,
  "filter.defringe": defringeUnchanged,
};

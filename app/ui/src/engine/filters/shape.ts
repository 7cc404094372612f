// Body and face reshaping is applied to the source before the steps run, so in the step
// sequence these two steps change nothing.
import type { FilterKernels } from "./kit";

const unchanged = (image: import("../image-buffer").ImageBuffer) => image.clone();

export const kernels: FilterKernels = {
  "filter.body-shape": unchanged,
  "filter.face-shape": unchanged,
};

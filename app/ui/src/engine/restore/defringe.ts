// Defringe on the page: the page keeps the picture as it is; the desktop engine removes the
// fringes.
import type { ImageBuffer } from "../image-buffer";
import { CATALOG_FILTERS } from "../filters/catalog";
import { defineFilter, type FilterDefinition } from "../filters/kit";

export const defringeUnchanged = (image: ImageBuffer): ImageBuffer => image.clone();

const row = CATALOG_FILTERS.find((f) => f.id === "filter.defringe")!;
export const DEFRINGE_FILTER: FilterDefinition = defineFilter({ ...row, process: defringeUnchanged });

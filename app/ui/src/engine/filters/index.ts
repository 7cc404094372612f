// The page's filter effects: one per catalogue filter (the LUT is its own effect), each
// rendered by the kernel its family registers.
import { CATALOG_FILTERS, type CatalogFilterInfo } from "./catalog";
import { FAMILIES } from "./families";
import { defineFilter, missingKernel, type FilterDefinition, type FilterKernel } from "./kit";

export { FILTER_CATALOG, FILTER_GROUPS, LUT_INFO, LUT_PARAMETERS } from "./catalog";

// All families' kernels by id; an id claimed twice is a programming error.
export function collectKernels(
  families: ReadonlyArray<{ readonly kernels: Readonly<Record<string, FilterKernel>> }>,
): Map<string, FilterKernel> {
  const out = new Map<string, FilterKernel>();
  for (const family of families) {
    for (const id of Object.keys(family.kernels)) {
      if (out.has(id)) throw new Error("Duplicate filter kernel: " + id);
      out.set(id, family.kernels[id]);
    }
  }
  return out;
}

export const FILTER_KERNELS: ReadonlyMap<string, FilterKernel> = collectKernels(FAMILIES);

export function hasPageKernel(id: string): boolean {
  return FILTER_KERNELS.has(id);
}

// The order in which the registry lists the filters.
export const FILTER_ORDER: readonly string[] = [
  "filter.exposure",
  "filter.white-balance",
  "filter.vibrance",
  "filter.tone-curve",
  "filter.dehaze",
  "filter.center-focus",
  "filter.corner-fix",
  "filter.graduated-nd",
  "filter.sunlight",
  "filter.reflector",
  "filter.vignette",
  "filter.midnight",
  "filter.light-zones",
  "filter.brilliance",
  "filter.polarizer",
  "filter.foliage",
  "filter.skylight",
  "filter.graduated-color",
  "filter.split-tone",
  "filter.color-accent",
  "filter.cast-remover",
  "filter.cross-process",
  "filter.detail-boost",
  "filter.local-contrast",
  "filter.noise-reduction",
  "filter.sharpen",
  "filter.hdr",
  "filter.dark-contrasts",
  "filter.pro-contrast",
  "filter.tonal-contrast",
  "filter.bring-out-details",
  "filter.detail-extractor",
  "filter.skin-smoothing",
  "filter.even-skin",
  "filter.face-brighten",
  "filter.glow",
  "filter.soft-focus",
  "filter.body-shape",
  "filter.face-shape",
  "filter.blemish-removal",
  "filter.dark-circles",
  "filter.eye-whitening",
  "filter.makeup",
  "filter.teeth-whitening",
  "filter.lip-color",
  "filter.skin-tone",
  "filter.background-blur",
  "filter.skin-softener",
  "filter.haze",
  "filter.grain",
  "filter.matte",
  "filter.bleach",
  "filter.old-photo",
  "filter.pastel",
  "filter.bw",
  "filter.sepia",
  "filter.duotone",
  "filter.infrared",
  "filter.color-grading",
  "filter.green-harmony",
  "filter.sky-enhance",
  "filter.atmosphere",
  "filter.light-pollution",
  "filter.water-reflection",
  "filter.dust-removal",
  "filter.defringe",
];

// A catalogue row as a filter effect, rendered by the kernel registered for its id; without one,
// the effect fails its step with a clear text.
export function pageFilter(
  row: CatalogFilterInfo,
  kernels: ReadonlyMap<string, FilterKernel> = FILTER_KERNELS,
): FilterDefinition {
  return defineFilter({ ...row, process: kernels.get(row.id) ?? missingKernel(row.id) });
}

const byId = new Map(CATALOG_FILTERS.map((f) => [f.id, f]));

export const FILTERS: readonly FilterDefinition[] = Object.freeze(
  FILTER_ORDER.filter((id) => byId.has(id)).map((id) => pageFilter(byId.get(id)!)),
);

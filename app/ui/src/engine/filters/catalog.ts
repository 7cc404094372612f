// The filter catalogue of the page, read from the same data file as the engine's table
// (lq-core/data/filter_catalog.json): ids, names, groups, descriptions and parameter rows.
import data from "../../../../../lq-core/data/filter_catalog.json";
import type { ParameterSpec } from "../effect";

interface CatalogRow {
  key: string;
  label?: string;
  min: number;
  max: number;
  default: number;
  step: number;
  unit?: string;
  gradient?: string;
  choices?: string[];
  ends?: [string, string];
  hidden?: boolean;
  nativeOnly?: boolean;
}

interface CatalogFilter {
  id: string;
  name: string;
  group: string;
  description: string;
  params: CatalogRow[];
  append?: "area" | "spots" | "zones";
  pageFilter?: boolean;
}

interface CatalogFile {
  gradients: { HUE_GRADIENT: string; GRAY_GRADIENT: string; WARM_GRADIENT: string };
  groups: string[];
  areaParams: CatalogRow[];
  spots: {
    count: number;
    keyPrefix: string;
    labelPrefix: string;
    min: number;
    max: number;
    default: number;
    step: number;
    hidden: boolean;
  };
  zones: {
    count: number;
    keyPrefix: string;
    labelPrefix: string;
    hidden: boolean;
    fields: Array<{ name: string; min: number; max: number; default: number; step: number }>;
    zone0Defaults: Record<string, number>;
  };
  filters: CatalogFilter[];
}

const catalog = data as unknown as CatalogFile;

export const HUE_GRADIENT = catalog.gradients.HUE_GRADIENT;
export const GRAY_GRADIENT = catalog.gradients.GRAY_GRADIENT;
export const WARM_GRADIENT = catalog.gradients.WARM_GRADIENT;

export const FILTER_GROUPS: readonly string[] = Object.freeze([...catalog.groups]);

export interface CatalogEntry {
  id: string;
  name: string;
  group: string;
  description: string;
}

function spec(row: CatalogRow): ParameterSpec {
  const out: ParameterSpec = {
    type: "number",
    label: row.label ?? "",
    min: row.min,
    max: row.max,
    step: row.step,
    default: row.default,
  };
  if (row.unit !== undefined) out.unit = row.unit;
  if (row.gradient !== undefined) out.gradient = row.gradient;
  if (row.choices !== undefined) out.choices = [...row.choices];
  if (row.ends !== undefined) out.ends = [row.ends[0], row.ends[1]];
  if (row.hidden) out.hidden = true;
  return out;
}

export const AREA_PARAMS: Readonly<Record<string, ParameterSpec>> = Object.freeze(
  Object.fromEntries(catalog.areaParams.map((r) => [r.key, spec(r)])),
);

// The page's rows of one catalogue filter, appended rows included, in table order.
function pageRows(f: CatalogFilter): Array<[string, ParameterSpec]> {
  const rows: Array<[string, ParameterSpec]> = f.params
    .filter((r) => !r.nativeOnly)
    .map((r) => [r.key, spec(r)]);
  if (f.append === "area") {
    for (const r of catalog.areaParams) rows.push([r.key, spec(r)]);
  } else if (f.append === "spots") {
    const s = catalog.spots;
    for (let i = 0; i < s.count; ++i) {
      rows.push([
        `${s.keyPrefix}${i}`,
        spec({
          key: "",
          label: `${s.labelPrefix}${i + 1}`,
          min: s.min,
          max: s.max,
          default: s.default,
          step: s.step,
          hidden: s.hidden,
        }),
      ]);
    }
  } else if (f.append === "zones") {
    const z = catalog.zones;
    for (let i = 0; i < z.count; ++i) {
      for (const field of z.fields) {
        const def = i === 0 && field.name in z.zone0Defaults ? z.zone0Defaults[field.name] : field.default;
        rows.push([
          `${z.keyPrefix}${i}${field.name}`,
          spec({
            key: "",
            label: `${z.labelPrefix}${i + 1} ${field.name}`,
            min: field.min,
            max: field.max,
            default: def,
            step: field.step,
            hidden: z.hidden,
          }),
        ]);
      }
    }
  }
  return rows;
}

export interface CatalogFilterInfo extends CatalogEntry {
  params: Readonly<Record<string, ParameterSpec>>;
}

// Every page filter (the LUT is its own effect), in the data file's order.
export const CATALOG_FILTERS: readonly CatalogFilterInfo[] = Object.freeze(
  catalog.filters
    .filter((f) => f.pageFilter !== false)
    .map((f) => ({
      id: f.id,
      name: f.name,
      group: f.group,
      description: f.description,
      params: Object.freeze(Object.fromEntries(pageRows(f))),
    })),
);

const lut = catalog.filters.find((f) => f.id === "filter.lut")!;

export const LUT_INFO: Readonly<CatalogEntry> = Object.freeze({
  id: lut.id,
  name: lut.name,
  group: lut.group,
  description: lut.description,
});

// The LUT effect's own numeric rows on the page (the LUT itself travels as text).
export const LUT_PARAMETERS: Readonly<Record<string, ParameterSpec>> = Object.freeze(
  Object.fromEntries(lut.params.filter((r) => !r.nativeOnly).map((r) => [r.key, spec(r)])),
);

const CORE_ENTRIES: CatalogEntry[] = [
  {
    id: "core.basic",
    name: "Basic",
    group: "Basic Adjustments",
    description: "Essential adjustments: Light, Color, Effects, Curve and Color Mixer.",
  },
  {
    id: "core.structure",
    name: "Structure",
    group: "Detail & Contrast",
    description: "Multi-scale local detail with tonal and halo protection.",
  },
];

// The editor's list: core.basic, core.structure and every page filter, by group position, then
// by name in locale order.
export const FILTER_CATALOG: readonly CatalogEntry[] = Object.freeze(
  [
    ...CORE_ENTRIES,
    ...CATALOG_FILTERS.map(({ id, name, group, description }) => ({ id, name, group, description })),
  ].sort(
    (a, b) => FILTER_GROUPS.indexOf(a.group) - FILTER_GROUPS.indexOf(b.group) || a.name.localeCompare(b.name),
  ),
);

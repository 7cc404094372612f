// What the browser panels show: the presets of a category, search, tag and list filters, the
// tags with their counts, the grid and thumbnail sizes, the tooltip of a thumbnail that could not
// be rendered, and the filter entries.
import { t } from "../i18n";

export interface BrowserPreset {
  id: string;
  name: string;
  description?: string;
  collections?: string[];
  tags?: string[];
  builtIn: boolean;
}

export interface FilterEntry {
  id: string;
  name: string;
  group: string;
  description: string;
}

export type ListFilter = "none" | "favorites" | "recent";
export const ALL_CATEGORY = "All";

function byRecent<T extends { id: string }>(list: readonly T[], recent: readonly string[]): T[] {
  const out: T[] = [];
  for (const id of recent) {
    const found = list.find((p) => p.id === id);
    if (found) out.push(found);
  }
  return out;
}

const hasTag = (p: BrowserPreset, tag: string) =>
  (p.tags ?? []).some((x) => x.toLowerCase() === tag.toLowerCase());

export function inCategory(p: BrowserPreset, category: string): boolean {
  return category === ALL_CATEGORY || (p.collections ?? []).includes(category);
}

export function shownPresets(
  presets: readonly BrowserPreset[],
  o: {
    category: string;
    search: string;
    tag: string;
    filter: ListFilter;
    favorites: readonly string[];
    recent: readonly string[];
  },
): BrowserPreset[] {
  const query = o.search.trim().toLowerCase();
  let list = query
    ? presets.filter((p) =>
        [p.name, p.description ?? "", ...(p.collections ?? []), ...(p.tags ?? []).map((x) => "#" + x)]
          .join(" ")
          .toLowerCase()
          .includes(query),
      )
    : presets.filter((p) => inCategory(p, o.category));
  if (o.tag) list = list.filter((p) => hasTag(p, o.tag));
  if (o.filter === "favorites") list = list.filter((p) => o.favorites.includes(p.id));
  if (o.filter === "recent") list = byRecent(list, o.recent);
  return list;
}

// Every tag, merged ignoring case (first spelling wins), with the number of presets carrying it.
export function presetTags(presets: readonly BrowserPreset[]): Array<{ name: string; count: number }> {
  const tags = new Map<string, { name: string; count: number }>();
  for (const p of presets) {
    const seen = new Set<string>();
    for (const tag of p.tags ?? []) {
      const key = tag.toLowerCase();
      if (seen.has(key)) continue;
      seen.add(key);
      const entry = tags.get(key) ?? { name: tag, count: 0 };
      entry.count += 1;
      tags.set(key, entry);
    }
  }
  return [...tags.values()].sort((a, b) => a.name.localeCompare(b.name));
}

export interface ThumbLayout {
  grid: boolean;
  columnWidth: number;
  thumbHeight: number;
  starTop: number;
}

export function thumbLayout(imageAspect: number | null | undefined, listWidth: number): ThumbLayout {
  const a =
    typeof imageAspect === "number" && Number.isFinite(imageAspect) && imageAspect > 0 ? imageAspect : 1.5;
  const grid = a < 0.95;
  const columnWidth = grid ? Math.floor(listWidth / 2) : listWidth;
  const room = Math.max(60, columnWidth - 28 - (grid ? 6 : 0));
  const thumbHeight = Math.round(Math.min(grid ? 300 : 220, Math.max(70, room / a)));
  return { grid, columnWidth, thumbHeight, starTop: Math.max(0, Math.round(thumbHeight / 2) - 13) };
}

// The tooltip of a thumbnail that could not be rendered: a short hint when the AI files it needs
// are missing (the back end's texts about them name "AI file" or "AI files"), else the message.
export function thumbnailHint(message: string): string {
  return /\bAI files?\b/.test(message) ? t("Needs the AI files") : message;
}

export function shownFilters(
  catalog: readonly FilterEntry[],
  o: {
    query: string;
    filter: ListFilter;
    favorites: readonly string[];
    recent: readonly string[];
  },
): FilterEntry[] {
  const query = o.query.trim().toLowerCase();
  let list = catalog.filter((e) => [e.name, e.group, e.description].join(" ").toLowerCase().includes(query));
  if (o.filter === "favorites") list = list.filter((e) => o.favorites.includes(e.id));
  if (o.filter === "recent") list = byRecent(list, o.recent);
  return list;
}

// Stored values: anything unexpected reads as the default.
export const isSection = (v: unknown): v is "presets" | "filters" => v === "presets" || v === "filters";
export const isListFilter = (v: unknown): v is ListFilter =>
  v === "none" || v === "favorites" || v === "recent";
export const isText = (v: unknown): v is string => typeof v === "string";
export const isFlag = (v: unknown): v is boolean => typeof v === "boolean";

// The category shown: the stored one while it exists, else "All".
export function shownCategory(stored: string, categories: readonly string[]): string {
  return stored === ALL_CATEGORY || categories.includes(stored) ? stored : ALL_CATEGORY;
}

// The active tag: the stored one while a preset carries it.
export function activeTag(stored: string, presets: readonly BrowserPreset[]): string {
  return stored && presets.some((p) => hasTag(p, stored)) ? stored : "";
}

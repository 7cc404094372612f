// The rules of preset tags as the tag editor applies them.
export const MAX_TAGS = 8;
const MAX_TAG_LENGTH = 24;

// Trimmed, without leading "#", runs of white space made one space, at most 24 characters.
export function cleanTag(text: string): string {
  const cleaned = text.trim().replace(/^#+/, "").replace(/\s+/g, " ").trim();
  return Array.from(cleaned).slice(0, MAX_TAG_LENGTH).join("").trim();
}

const same = (a: string, b: string) => a.toLowerCase() === b.toLowerCase();

// The list with one typed text added: cleaned, spelled as a known tag when one matches, and
// left out when empty, already present or when the list is full.
export function addTag(tags: readonly string[], text: string, known: readonly string[]): string[] {
  const cleaned = cleanTag(text);
  if (cleaned === "" || tags.length >= MAX_TAGS) return [...tags];
  const tag = known.find((k) => same(k, cleaned)) ?? cleaned;
  if (tags.some((x) => same(x, tag))) return [...tags];
  return [...tags, tag];
}

// Typing into the field: every comma-separated piece before the last comma is added, the text
// after it stays in the field.
export function typeIntoField(
  tags: readonly string[],
  typed: string,
  known: readonly string[],
): { tags: string[]; field: string } {
  const last = typed.lastIndexOf(",");
  if (last < 0) return { tags: [...tags], field: typed };
  let list = [...tags];
  for (const piece of typed.slice(0, last).split(",")) list = addTag(list, piece, known);
  return { tags: list, field: typed.slice(last + 1) };
}

// Up to five known tags that contain the typed text (ignoring case) and are not in the list yet.
export function tagSuggestions(tags: readonly string[], field: string, known: readonly string[]): string[] {
  const needle = cleanTag(field).toLowerCase();
  if (needle === "") return [];
  return known.filter((k) => k.toLowerCase().includes(needle) && !tags.some((x) => same(x, k))).slice(0, 5);
}

// Enter in the field: the suggestion equal to the typed text, else the typed text; null when the
// cleaned text is empty (the field then submits).
export function enterText(field: string, suggestions: readonly string[]): string | null {
  const cleaned = cleanTag(field);
  if (cleaned === "") return null;
  return suggestions.find((s) => same(s, cleaned)) ?? field;
}

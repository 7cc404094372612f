// The page's translation function. The English text is the key; `{name}` placeholders are
// filled from `vars`. The Thai table joins here when the localisation lands.
export function t(text: string, vars: Record<string, string | number> = {}): string {
  return text.replace(/\{(\w+)\}/g, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(vars, name) ? String(vars[name]) : whole);
}

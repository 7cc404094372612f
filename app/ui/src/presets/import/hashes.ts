// Identifiers of imported presets, derived from their content so that importing one file twice
// gives the same identifier. Both hash the UTF-16 code units and print base 36.
export function textHash(text: string): string {
  let h = 0;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 31) + text.charCodeAt(i)) | 0;
  return (h >>> 0).toString(36);
}

export function fnvHash(text: string): string {
  let h = 2166136261;
  for (let i = 0; i < text.length; i++) h = Math.imul(h ^ text.charCodeAt(i), 16777619) >>> 0;
  return (h >>> 0).toString(36);
}

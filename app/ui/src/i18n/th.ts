// The Thai table as the translation function reads it, and the patterns for English texts that
// carry numbers or names.
import { TH_ENTRIES } from "./th-table";

export const TH: Readonly<Record<string, string>> = Object.freeze(
  Object.assign(Object.create(null) as Record<string, string>, Object.fromEntries(TH_ENTRIES)),
);

// Tried in order on a text the table does not hold; the first expression that matches wins.
export const TH_PATTERNS: ReadonlyArray<readonly [RegExp, string]> = [
  [/^Saved (.+) \((\d+×\d+)\) in ([\d.]+)s$/, "บันทึก $1 ($2) แล้ว ใช้เวลา $3 วินาที"],
  [/^Sent back to (\w+) \((\d+×\d+)\) in ([\d.]+)s$/, "ส่งกลับไป $1 ($2) แล้ว ใช้เวลา $3 วินาที"],
];

export function thaiOf(text: string): string {
  if (Object.prototype.hasOwnProperty.call(TH, text)) return TH[text];
  for (const [expression, replacement] of TH_PATTERNS) {
    if (expression.test(text)) return text.replace(expression, replacement);
  }
  return text;
}

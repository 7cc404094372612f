// Small left-to-right scanners for the preset readers. Each step moves forward, so a reader
// built from them takes time in proportion to the text, whatever the text holds.
export const isSpace = (c: string): boolean =>
  c === " " || c === "\t" || c === "\n" || c === "\r" || c === "\f" || c === "\v";
export const isLetter = (c: string): boolean => (c >= "A" && c <= "Z") || (c >= "a" && c <= "z");
export const isDigit = (c: string): boolean => c >= "0" && c <= "9";
export const isWordChar = (c: string): boolean => isLetter(c) || isDigit(c) || c === "_";

export function skipSpaces(text: string, i: number): number {
  while (i < text.length && isSpace(text[i])) i++;
  return i;
}

export function skipWhile(text: string, i: number, test: (c: string) => boolean): number {
  while (i < text.length && test(text[i])) i++;
  return i;
}

// Position after `word` = `{` (spaces allowed around "="), where word stands alone, starting the
// search at `from`; -1 when there is none.
export function findAssignedTable(text: string, word: string, from = 0): number {
  let at = text.indexOf(word, from);
  while (at >= 0) {
    const before = at > 0 ? text[at - 1] : "";
    if (before === "" || !isWordChar(before)) {
      let i = skipSpaces(text, at + word.length);
      if (text[i] === "=") {
        i = skipSpaces(text, i + 1);
        if (text[i] === "{") return i + 1;
      }
    }
    at = text.indexOf(word, at + word.length);
  }
  return -1;
}

export const decodeEntities = (text: string): string =>
  text
    .replace(/&quot;/g, '"')
    .replace(/&apos;/g, "'")
    .replace(/&lt;/g, "<")
    .replace(/&gt;/g, ">")
    .replace(/&amp;/g, "&");

// The page's translation: every shown text is written in English and passed through `t`, which
// in Thai looks it up in the table (or its patterns) and then fills the `{name}` placeholders.
import { useEffect, useState } from "react";
import { addLangListener, getLang, startLang } from "./lang";
import type { LangId } from "./lang";
import { thaiOf } from "./th";

export { LANGS, LANG_KEY, chooseLang, getLang, setLang, startLang } from "./lang";
export type { LangId } from "./lang";
export { TH, TH_PATTERNS } from "./th";

export type TParams = Record<string, string | number | boolean | null | undefined>;

startLang();

export function fillPlaceholders(text: string, params: TParams): string {
  return text.replace(/\{(\w+)\}/g, (whole, name: string) => {
    if (!Object.prototype.hasOwnProperty.call(params, name)) return whole;
    const value = params[name];
    return value === undefined ? whole : String(value);
  });
}

export function t(text: string, params?: TParams): string {
  const shown = getLang() === "th" ? thaiOf(text) : text;
  return params ? fillPlaceholders(shown, params) : shown;
}

// The current language; the component renders again whenever it changes.
export function useLang(): LangId {
  const [lang, setState] = useState<LangId>(getLang());
  useEffect(() => {
    setState(getLang());
    return addLangListener(setState);
  }, []);
  return lang;
}

// The page's one current language, its stored choice and the components listening to it.
export type LangId = "en" | "th";

export const LANGS: ReadonlyArray<{ id: LangId; label: string }> = [
  { id: "en", label: "English" },
  { id: "th", label: "ไทย" },
];

export const LANG_KEY = "lumaquill.lang";

function isLang(value: unknown): value is LangId {
  return value === "en" || value === "th";
}

function readStored(): string | null {
  try {
    return window.localStorage.getItem(LANG_KEY);
  } catch {
    return null;
  }
}

function browserTag(): string {
  try {
    return String(window.navigator.language ?? "");
  } catch {
    return "";
  }
}

// A stored "en" or "th" wins; otherwise a browser language beginning "th" means Thai.
export function chooseLang(stored: string | null, browser: string): LangId {
  if (isLang(stored)) return stored;
  return browser.toLowerCase().startsWith("th") ? "th" : "en";
}

function markDocument(lang: LangId): void {
  try {
    document.documentElement.setAttribute("lang", lang);
  } catch {
    // no document: nothing to mark
  }
}

let current: LangId = "en";
const listeners = new Set<(lang: LangId) => void>();

// Decides the language from storage and the browser; runs once when the page loads.
export function startLang(): LangId {
  current = typeof window === "undefined" ? "en" : chooseLang(readStored(), browserTag());
  markDocument(current);
  return current;
}

export function getLang(): LangId {
  return current;
}

export function setLang(lang: LangId): void {
  if (!isLang(lang) || lang === current) return;
  current = lang;
  try {
    window.localStorage.setItem(LANG_KEY, lang);
  } catch {
    // the choice still holds for this page
  }
  markDocument(lang);
  for (const listener of [...listeners]) listener(lang);
}

export function addLangListener(listener: (lang: LangId) => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

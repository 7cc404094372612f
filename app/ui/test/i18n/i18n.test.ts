import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { flush } from "../dom";
import React from "react";
import ReactDOM from "react-dom";
import { act } from "../react";
import { chooseLang, getLang, LANGS, setLang, startLang, t, TH, TH_PATTERNS, useLang } from "../../src/i18n";
import { TH_ENTRIES } from "../../src/i18n/th-table";
import ts from "typescript";

const placeholders = (s: string) => (s.match(/\{\w+\}/g) ?? []).slice().sort();

// A storage that works, or one whose every call throws.
function useStorage(values: Record<string, string> | "broken"): Record<string, string> {
  const store = values === "broken" ? {} : values;
  const storage =
    values === "broken"
      ? {
          getItem() {
            throw new Error("denied");
          },
          setItem() {
            throw new Error("denied");
          },
        }
      : {
          getItem: (k: string) => store[k] ?? null,
          setItem: (k: string, v: string) => {
            store[k] = v;
          },
        };
  Object.defineProperty(window, "localStorage", { value: storage, configurable: true });
  return store;
}
function useBrowserLanguage(tag: string) {
  Object.defineProperty(window.navigator, "language", { value: tag, configurable: true });
}

describe("the Thai table", () => {
  it("holds a Thai text with the same placeholders for every English key, once", () => {
    const keys = TH_ENTRIES.map(([en]) => en);
    assert.deepEqual(
      keys.filter((en, i) => keys.indexOf(en) !== i),
      [],
      "no English text with two Thai texts",
    );
    for (const [en, th] of TH_ENTRIES) {
      assert.ok(th.trim().length > 0, en);
      assert.deepEqual(placeholders(th), placeholders(en), en);
    }
    const notThai = TH_ENTRIES.filter(([, th]) => !/[\u0E00-\u0E7F]/.test(th)).map(([en]) => en);
    // Only product and tool names may stay in Latin letters.
    assert.deepEqual(
      notThai.sort(),
      [
        "AI Denoise",
        "AI Detail",
        "AI Sharpen",
        "Auto Beauty:",
        "LUT",
        "Plugins ▸ Lumaquill ▸ Open Full Screen",
      ].sort(),
    );
  });

  it("keeps the wording of the telling rows", () => {
    const rows: Array<[string, string]> = [
      ["{title}: part {n} of {total}", "{title}: ส่วนที่ {n} จาก {total}"],
      ["Wait — another AI tool is working.", "รอสักครู่ — เครื่องมือ AI อีกตัวกำลังทำงาน"],
      ["Open a photo first.", "เปิดภาพก่อน"],
      ["Applied", "ใช้อยู่"],
      ["Find waterline", "หาแนวน้ำ"],
      ["Language", "ภาษา"],
      ["Ilvo Looks", "ลุค Ilvo"],
    ];
    for (const [en, th] of rows) assert.equal(TH[en], th);
    assert.ok(
      TH[
        "Filter ▸ Lumaquill changes the selected layer itself, like every Photoshop filter (Ctrl+Z undoes it).\n\n" +
          "For a new layer, use Edit Photo in the Lumaquill panel, or press Ctrl+J in Photoshop first. To change the edit later, " +
          "first choose Filter ▸ Convert for Smart Filters."
      ],
    );
  });
});

describe("choosing the language", () => {
  it("takes a stored choice first, then the browser's language", () => {
    const cases: Array<[string | null, string, string]> = [
      [null, "th-TH", "th"],
      [null, "TH", "th"],
      [null, "en-US", "en"],
      ["th", "en-US", "th"],
      ["en", "th-TH", "en"],
      ["de", "th-TH", "th"],
      ["de", "en-GB", "en"],
      [null, "", "en"],
    ];
    for (const [stored, browser, lang] of cases)
      assert.equal(chooseLang(stored, browser), lang, `${stored} ${browser}`);
  });

  it("starts from storage and marks the document; a broken storage counts as empty", () => {
    useStorage({ "lumaquill.lang": "th" });
    useBrowserLanguage("en-US");
    assert.equal(startLang(), "th");
    assert.equal(document.documentElement.getAttribute("lang"), "th");
    useStorage("broken");
    useBrowserLanguage("th-TH");
    assert.equal(startLang(), "th");
    useBrowserLanguage("en-US");
    assert.equal(startLang(), "en");
    assert.equal(document.documentElement.getAttribute("lang"), "en");
  });

  it("stores a change, tells every listener once, and ignores the current language", async () => {
    const store = useStorage({});
    useBrowserLanguage("en-US");
    startLang();
    const seen: string[] = [];
    function Probe({ name }: { name: string }) {
      const lang = useLang();
      seen.push(`${name}:${lang}`);
      return React.createElement("span", null, t("Language"));
    }
    const root = document.createElement("div");
    await act(async () => {
      ReactDOM.render(
        React.createElement(
          "div",
          null,
          React.createElement(Probe, { name: "a" }),
          React.createElement(Probe, { name: "b" }),
        ),
        root,
      );
    });
    seen.length = 0;
    await act(async () => setLang("en"));
    assert.deepEqual(seen, [], "no render for the current language");
    await act(async () => setLang("th"));
    assert.deepEqual(seen.sort(), ["a:th", "b:th"]);
    assert.equal(root.textContent, "ภาษาภาษา");
    assert.equal(store["lumaquill.lang"], "th");
    assert.equal(document.documentElement.getAttribute("lang"), "th");
    useStorage("broken");
    await act(async () => setLang("en"));
    assert.equal(getLang(), "en", "a storage failure does not stop the change");
    ReactDOM.unmountComponentAtNode(root);
    await flush();
    assert.deepEqual(
      LANGS.map((l) => [l.id, l.label]),
      [
        ["en", "English"],
        ["th", "ไทย"],
      ],
    );
  });
});

describe("t", () => {
  it("fills placeholders only when parameters are given", () => {
    setLang("en");
    assert.equal(t("{n} photos", { n: 3 }), "3 photos");
    assert.equal(t("Photo {n} of {total} · {name}", { n: 2 }), "Photo 2 of {total} · {name}");
    assert.equal(t("{n} photos"), "{n} photos");
    setLang("th");
    assert.equal(t("{n} photos", { n: 3 }), "3 ภาพ");
    assert.equal(t("No such text {x}", { x: 1 }), "No such text 1");
  });

  it("translates the back end's result messages by pattern in Thai only", () => {
    const saved = "Saved my holiday photo.jpg (6000×4000) in 2.4s";
    setLang("en");
    assert.equal(t(saved), saved);
    setLang("th");
    assert.equal(t(saved), "บันทึก my holiday photo.jpg (6000×4000) แล้ว ใช้เวลา 2.4 วินาที");
    assert.equal(
      t("Sent back to photoshop (640×480) in 12.0s"),
      "ส่งกลับไป photoshop (640×480) แล้ว ใช้เวลา 12.0 วินาที",
    );
    for (const text of [
      "Saved x (6000x4000) in 2.4s",
      "Sent back to Photo shop (1×1) in 1s",
      "Saved  (1×1) in s",
    ])
      assert.equal(t(text), text, text);
    assert.equal(TH_PATTERNS.length, 2);
    setLang("en");
  });
});

// Texts passed through `t` that the Thai table does not hold: they are shown in English in Thai too.
const NOT_IN_TABLE = new Set([
  "Show the mask and filter guides on the photo (H)",
  "Hide the mask and filter guides to see the real result (H)",
  "Show side panels (F / Esc)",
  "Hide side panels (F)",
]);

// The texts an argument of `t` gives as it is written: a quoted text, or the quoted branches of
// a choice (`n === 1 ? "{n} spot" : "{n} spots"`); a name or a call gives none.
function writtenTexts(argument: ts.Expression): string[] {
  if (ts.isStringLiteral(argument)) return [argument.text];
  if (ts.isParenthesizedExpression(argument)) return writtenTexts(argument.expression);
  if (ts.isConditionalExpression(argument))
    return [...writtenTexts(argument.whenTrue), ...writtenTexts(argument.whenFalse)];
  return [];
}

// The texts the calls of `t` in a source file give as their first argument.
function textsOfT(file: string, code: string): string[] {
  const kind = file.endsWith(".tsx") ? ts.ScriptKind.TSX : ts.ScriptKind.TS;
  const source = ts.createSourceFile(file, code, ts.ScriptTarget.Latest, false, kind);
  const texts: string[] = [];
  const visit = (node: ts.Node) => {
    if (ts.isCallExpression(node) && ts.isIdentifier(node.expression) && node.expression.text === "t")
      if (node.arguments.length > 0) texts.push(...writtenTexts(node.arguments[0]));
    ts.forEachChild(node, visit);
  };
  visit(source);
  return texts;
}

describe("the page's own texts", () => {
  it("are all in the Thai table, but for the few it leaves in English", async () => {
    const { readdirSync, readFileSync } = await import("node:fs");
    const { join } = await import("node:path");
    const root = join(process.cwd(), "src");
    const files = (readdirSync(root, { recursive: true }) as string[]).filter((f) => /\.tsx?$/.test(f));
    const missing: string[] = [];
    const seen = new Set<string>();
    for (const file of files) {
      for (const text of textsOfT(file, readFileSync(join(root, file), "utf8"))) {
        seen.add(text);
        if (!Object.prototype.hasOwnProperty.call(TH, text) && !NOT_IN_TABLE.has(text))
          missing.push(`${file}: ${text}`);
      }
    }
    for (const text of ["Undo (Ctrl+Z)", "{n} spot", "{n} spots"])
      assert.ok(seen.has(text), `found: ${text}`);
    assert.deepEqual(missing, []);
    setLang("th");
    for (const text of NOT_IN_TABLE) assert.equal(t(text), text, "shown as it is");
    setLang("en");
  });

  it("are found as written: quoted, or as the branches of a choice", () => {
    const cases: Array<[string, string[]]> = [
      ['"Save As…"', ["Save As…"]],
      ['"{n} photos", { n }', ["{n} photos"]],
      ['n === 1 ? "{n} spot" : "{n} spots", { n }', ["{n} spot", "{n} spots"]],
      ['a ? "One" : b ? "Two" : "Three"', ["One", "Two", "Three"]],
      ['doc.returnTo === "photoshop" ? "Sending…" : label', ["Sending…"]],
      ['messageOf(e, "fallback")', []],
      ['preset?.name ?? "Custom"', []],
      ["texts.title", []],
    ];
    for (const [code, texts] of cases) assert.deepEqual(textsOfT("case.ts", `t(${code})`), texts, code);
  });
});

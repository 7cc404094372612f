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

// Texts shown as they are written, in Thai too: names (the product, its maker, the studios, the
// language "English", the GPU badge's "GPU…" and "CPU", the main window's label, a sample file
// name, the "v" before the version) and the few texts the screen shows untranslated: the AI
// tools' "Auto", "Natural", "Smooth", "Remove Noise" and "Enhance Sharpness", the GPU badge's
// "Auto", the push brush's hint, the descriptions of the stage's pictures and the histogram
// panel's texts; and the "Edited with" of the watermark, drawn into the saved photo with the
// product's wordmark.
const SHOWN_AS_WRITTEN = new Set([
  "Lumaquill",
  "Quorvane",
  "Tavrel",
  "Ilvo",
  "English",
  "GPU…",
  "CPU",
  "main",
  "IMG_0012",
  "v",
  "Auto",
  "Natural",
  "Smooth",
  "Remove Noise",
  "Enhance Sharpness",
  "Drag on the photo to push",
  "Original",
  "Histogram",
  "No preview yet",
  "Processed preview",
  "Edited with",
]);

// Sentences written as arguments that the page never shows: the histogram worker's failures,
// after which the page draws the histograms itself.
const NOT_SHOWN = new Set(["no histogram worker", "the histogram worker failed"]);

// The texts an expression gives as it is written: a quoted text, or the quoted branches of a
// choice (`n === 1 ? "{n} spot" : "{n} spots"`); a name or a call gives none.
function writtenTexts(argument: ts.Expression): string[] {
  if (ts.isStringLiteral(argument) || ts.isNoSubstitutionTemplateLiteral(argument)) return [argument.text];
  if (ts.isParenthesizedExpression(argument)) return writtenTexts(argument.expression);
  if (ts.isConditionalExpression(argument))
    return [...writtenTexts(argument.whenTrue), ...writtenTexts(argument.whenFalse)];
  return [];
}

// How a text that the page writes reaches the screen:
// - "t": as the first argument of `t`, translated as it is shown;
// - "status": as a status or message (`{ text, tone }`, a message's `{ text, params }`, an AI
//   analysis's `{ busy }`, a card tool's `{ error }`), which the status bar passes through `t`;
// - "element": written straight into an element, as its text or as its title, label, placeholder
//   or a picture's description (alt), where no translation reaches it;
// - "named": the title or label of a record (a dialog's title, a button's label), which the page
//   passes through `t` where it shows it, unless it is a name;
// - "argument": a sentence given to one of the page's functions (a guide handle's title, a
//   dialog's title), which passes it through `t` or shows it as it is;
// - "untranslated": a status marked to be shown as it came (its `text` as written in the code).
type Shown = { text: string; how: "t" | "status" | "element" | "named" | "argument" | "untranslated" };

const MESSAGE_MEMBERS = new Set(["text", "busy", "error"]);
const NAMED_MEMBERS = new Set(["title", "label"]);
const ELEMENT_ATTRIBUTES = new Set(["title", "aria-label", "alt", "placeholder", "label"]);
const hasLetters = (text: string) => /[A-Za-z]/.test(text);
// Two words or more: a sentence rather than a key, a name or an identifier.
const isSentence = (text: string) => /[A-Za-z]{2,} [a-z]{2,}/.test(text);
// The engine's and the presets' own data (filter and preset names, shown untranslated) give no
// sentence to a function.
const dataFile = (file: string) => /^(engine|presets)[/\\]/.test(file);

function shownTexts(file: string, code: string): Shown[] {
  const kind = file.endsWith(".tsx") ? ts.ScriptKind.TSX : ts.ScriptKind.TS;
  const source = ts.createSourceFile(file, code, ts.ScriptTarget.Latest, true, kind);
  const shown: Shown[] = [];
  const add = (texts: string[], how: Shown["how"]) => {
    for (const text of texts) shown.push({ text, how });
  };
  const memberName = (member: ts.ObjectLiteralElementLike) =>
    member.name && (ts.isIdentifier(member.name) || ts.isStringLiteral(member.name)) ? member.name.text : "";
  const visit = (node: ts.Node) => {
    if (ts.isCallExpression(node) && ts.isIdentifier(node.expression) && node.expression.text === "t") {
      if (node.arguments.length > 0) add(writtenTexts(node.arguments[0]), "t");
    } else if (
      ts.isCallExpression(node) &&
      !/^(console\.\w+|classNames)$/.test(node.expression.getText(source))
    ) {
      if (!dataFile(file))
        for (const argument of node.arguments) add(writtenTexts(argument).filter(isSentence), "argument");
    } else if (ts.isObjectLiteralExpression(node)) {
      for (const member of node.properties)
        if (ts.isPropertyAssignment(member) && MESSAGE_MEMBERS.has(memberName(member)))
          add(writtenTexts(member.initializer), "status");
        else if (ts.isPropertyAssignment(member) && NAMED_MEMBERS.has(memberName(member)))
          add(writtenTexts(member.initializer).filter(hasLetters), "named");
      const text = node.properties.find((m) => memberName(m) === "text");
      if (text && node.properties.some((m) => memberName(m) === "raw"))
        shown.push({ text: text.getText(source), how: "untranslated" });
    } else if (
      ts.isJsxAttribute(node) &&
      ELEMENT_ATTRIBUTES.has(node.name.getText(source)) &&
      node.initializer
    ) {
      const value = ts.isJsxExpression(node.initializer) ? node.initializer.expression : node.initializer;
      if (value) add(writtenTexts(value).filter(hasLetters), "element");
    } else if (ts.isJsxText(node) && hasLetters(node.text)) {
      add([node.text.trim()], "element");
    } else if (ts.isJsxExpression(node) && node.expression && !ts.isJsxAttribute(node.parent)) {
      add(writtenTexts(node.expression).filter(hasLetters), "element");
    }
    ts.forEachChild(node, visit);
  };
  visit(source);
  return shown;
}

describe("the page's own texts", () => {
  it("are all in the Thai table, but for the few it leaves in English", async () => {
    const { readdirSync, readFileSync } = await import("node:fs");
    const { join } = await import("node:path");
    const root = join(process.cwd(), "src");
    const files = (readdirSync(root, { recursive: true }) as string[]).filter((f) => /\.tsx?$/.test(f));
    const wrong: string[] = [];
    const seen = new Map<Shown["how"], Set<string>>();
    const inTable = (text: string) => Object.prototype.hasOwnProperty.call(TH, text);
    for (const file of files) {
      for (const { text, how } of shownTexts(file, readFileSync(join(root, file), "utf8"))) {
        if (!seen.has(how)) seen.set(how, new Set());
        seen.get(how)!.add(text);
        const fine =
          how === "t" || how === "status"
            ? inTable(text)
            : how === "element"
              ? SHOWN_AS_WRITTEN.has(text)
              : how === "named" || how === "argument"
                ? inTable(text) || SHOWN_AS_WRITTEN.has(text) || NOT_SHOWN.has(text)
                : false;
        if (!fine) wrong.push(`${file}: ${how}: ${text}`);
      }
    }
    for (const [how, text] of [
      ["t", "Undo (Ctrl+Z)"],
      ["t", "{n} spot"],
      ["t", "{n} spots"],
      ["status", "Rendering preview…"],
      ["status", "Saving — drop the photo again once the file is written."],
      ["status", "AI is finding skin, hair and clothes…"],
      ["status", "All 10 zones are in use — remove one first."],
      ["element", "Natural"],
      ["named", "Single view"],
      ["argument", "Drag to rotate"],
    ] as const)
      assert.ok(seen.get(how)?.has(text), `found: ${how}: ${text}`);
    assert.deepEqual(wrong, []);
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
    for (const [code, texts] of cases)
      assert.deepEqual(
        shownTexts("case.ts", `t(${code})`).map((s) => s.text),
        texts,
        code,
      );
  });

  it("are found however they reach the screen: through t, as a status, or written into an element", () => {
    const cases: Array<[string, string, Shown[]]> = [
      [
        "case.ts",
        'const RENDERING = { text: "Rendering preview…", tone: "busy" };',
        [{ text: "Rendering preview…", how: "status" }],
      ],
      [
        "case.ts",
        'setStatus({ text: done ? "Done" : "Working…", tone: "ok", params: { n } });',
        [
          { text: "Done", how: "status" },
          { text: "Working…", how: "status" },
        ],
      ],
      [
        "case.ts",
        'return { depth: true, busy: "AI is studying the photo (depth and sky)…" };',
        [{ text: "AI is studying the photo (depth and sky)…", how: "status" }],
      ],
      [
        "case.ts",
        'return { error: "All 10 zones are in use — remove one first." };',
        [{ text: "All 10 zones are in use — remove one first.", how: "status" }],
      ],
      ["case.ts", 'setStatus({ text: messageOf(e), tone: "error" });', []],
      [
        "case.ts",
        'onError: (text) => dispatch("showStatus", { text, tone: "error", raw: true }),',
        [{ text: "text", how: "untranslated" }],
      ],
      [
        "case.ts",
        'setStatus({ text: messageOf(e), tone: "error", raw: true });',
        [{ text: "text: messageOf(e)", how: "untranslated" }],
      ],
      [
        "case.ts",
        'const RENDERING = { text: "Rendering preview…", tone: "busy", raw: true };',
        [
          { text: "Rendering preview…", how: "status" },
          { text: 'text: "Rendering preview…"', how: "untranslated" },
        ],
      ],
      [
        "case.ts",
        'dialog.message(t(note), { title: "Colour profile", kind: "warning" });',
        [{ text: "Colour profile", how: "named" }],
      ],
      [
        "case.ts",
        'const MODES = [{ id: "single", label: "Single view" }, { id: "x", label: t(name) }];',
        [{ text: "Single view", how: "named" }],
      ],
      [
        "case.tsx",
        '{knob("maskCenter", h, "knob", "Drag to move the mask")}',
        [{ text: "Drag to move the mask", how: "argument" }],
      ],
      ["case.ts", 'slider("hue_red", "Hue"); plain("Escape"); invoke("open_image", { path });', []],
      ["case.ts", 'console.warn("[Lumaquill] the histogram worker failed", error);', []],
      ["case.ts", 'classNames("tool-btn tb-more", open && "is-open");', []],
      ["presets/case.ts", 'preset("Warm light", "Soft warm tones for portraits");', []],
      ["case.tsx", '<span className="time">{seconds} s</span>', [{ text: "s", how: "element" }]],
      [
        "case.tsx",
        '<b title="Stop (Esc)" aria-label={"Stop"} data-tool="la-point">✕</b>',
        [
          { text: "Stop (Esc)", how: "element" },
          { text: "Stop", how: "element" },
        ],
      ],
      [
        "case.tsx",
        '<Slider label={on ? "Remove Noise" : t("Strength")} unit="%" />',
        [
          { text: "Remove Noise", how: "element" },
          { text: "Strength", how: "t" },
        ],
      ],
      [
        "case.tsx",
        '<p>{busy ? "Working…" : t("Ready")}</p>',
        [
          { text: "Ready", how: "t" },
          { text: "Working…", how: "element" },
        ],
      ],
      [
        "case.tsx",
        '<Btn title={t("Refresh")} onClick={go}>{t(label)} {count}</Btn>',
        [{ text: "Refresh", how: "t" }],
      ],
    ];
    for (const [file, code, shown] of cases)
      assert.deepEqual(
        shownTexts(file, code).sort((a, b) => a.how.localeCompare(b.how) || a.text.localeCompare(b.text)),
        shown.sort((a, b) => a.how.localeCompare(b.how) || a.text.localeCompare(b.text)),
        code,
      );
  });
});

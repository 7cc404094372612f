// End-to-end test of the page in the real window: it starts in English and in Thai, shows only
// texts of the translation table, loads its style sheets and icons under the page's policy, and
// lays out the three columns in the scheme's colours; in Thai, the status bar says nothing in
// English while a photo opens and its previews render. Screenshots go into the build folder.
import assert from "node:assert/strict";
import { mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { png } from "./png.mjs";
import { Driver, parseArgs, waitFor, closeWindow } from "./webdriver.mjs";

const opts = parseArgs(process.argv.slice(2));
const home = mkdtempSync(join(tmpdir(), "lq-e2e-page-"));
let driver;

// Reloads the page with a stored language and waits for its screen.
async function startIn(lang) {
  const page = await driver.reload(`localStorage.setItem("lumaquill.lang", arguments[0])`, [lang]);
  assert.equal(page.state, "ready", page.text);
  // Fonts and images settle before anything is measured.
  await driver.executeAsync(`const done = arguments[0];
    document.fonts.ready.then(() => Promise.all([...document.images].map((i) => i.decode().catch(() => null)))).then(() => done(null));`);
}

// Every text a user sees or hears: text nodes, placeholders, tooltips and accessible names.
const SHOWN_TEXTS = `
  const out = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const text = n.textContent.trim();
    if (text && n.parentElement && n.parentElement.offsetParent !== null) out.push(text);
  }
  for (const el of document.querySelectorAll("[placeholder],[title],[aria-label]"))
    for (const a of ["placeholder", "title", "aria-label"]) if (el.getAttribute(a)) out.push(el.getAttribute(a));
  return out;`;

// Names the table keeps as they are.
const NOT_IN_TABLE = ["200% (2)", "Color Pop"];

// Starts keeping every text the status bar shows from now on, the passing ones too: the text
// before each change, and the text after it.
const WATCH_STATUS = `
  const seen = window.__lqStatusSeen = new Set([document.querySelector(".status-text").textContent]);
  new MutationObserver((records) => {
    for (const r of records) {
      if (r.oldValue) seen.add(r.oldValue);
      for (const n of r.removedNodes) if (n.textContent) seen.add(n.textContent);
    }
    seen.add(document.querySelector(".status-text").textContent);
  }).observe(document.querySelector(".status-text"), { subtree: true, childList: true, characterData: true, characterDataOldValue: true });
  return null;`;
// The Latin words of a text shown in Thai, but for file names and the unit "ms".
const latinWords = (text) => text.replace(/[\w-]+\.(png|jpe?g|tiff?)\b/gi, "").replace(/\bms\b/g, "").match(/[A-Za-z]+/g) ?? [];

const UNTRANSLATED = `
  const out = [];
  for (const el of document.querySelectorAll(".slider-label, .b-head-btn, .mixer-title, .histo, .filter-name-text, .basic-auto-btn, .status-item, .swatch, .studio-tab, .preset-caption"))
    out.push(...[el, ...el.querySelectorAll("*")].flatMap((e) => [...e.childNodes].filter((n) => n.nodeType === 3).map((n) => n.textContent.trim())));
  for (const el of document.querySelectorAll(".histo [title], .swatch[title], .preset-thumb[title], .preset-caption[title]")) out.push(el.getAttribute("title"));
  out.push("v" + document.querySelector(".status-right").lastElementChild.textContent.slice(1));
  return out.filter(Boolean);`;

const LAYOUT = `
  const style = (sel) => { const el = document.querySelector(sel); const s = getComputedStyle(el); const r = el.getBoundingClientRect();
    return { bg: s.backgroundColor, x: Math.round(r.left), w: Math.round(r.width), h: Math.round(r.height), spacing: s.letterSpacing }; };
  const sheets = [...document.querySelectorAll('link[rel="stylesheet"]')].map((l) => [l.getAttribute("href"), !!l.sheet && l.sheet.cssRules.length > 0]);
  const images = [...document.images].map((i) => [i.getAttribute("src"), i.complete && i.naturalWidth > 0]);
  return { lang: document.documentElement.lang, body: getComputedStyle(document.body).backgroundColor,
    font: getComputedStyle(document.documentElement).fontFamily,
    gold: getComputedStyle(document.documentElement).getPropertyValue("--gold").trim(),
    browser: style(".browser"), center: style(".center"), adjust: style(".adjust"), toolbar: style(".toolbar"),
    statusbar: style(".statusbar"), head: style(".presets-head"), sheets, images, width: innerWidth };`;

describe("the page in the window", () => {
  before(async () => {
    driver = await Driver.start({ driver: opts.driver, exe: opts.exe, home });
    await driver.newSession();
    await driver.waitForPage();
  });
  after(() => closeWindow(driver, home));

  it("starts in English with its style sheets, icons and the three columns in the scheme's colours", async () => {
    await startIn("en");
    const l = await driver.execute(LAYOUT);
    assert.equal(l.lang, "en");
    assert.deepEqual(l.sheets, [["styles/main.css", true], ["styles/desktop.css", true]]);
    assert.ok(l.images.length >= 3 && l.images.every(([, ok]) => ok), JSON.stringify(l.images));
    assert.equal(l.body, "rgb(38, 38, 38)", "the desktop sheet's background");
    assert.equal(l.gold, "#f2b31b");
    assert.match(l.font, /^"?Segoe UI"?, "?Leelawadee UI"?/);
    assert.deepEqual([l.browser.bg, l.browser.x, l.browser.w], ["rgb(38, 38, 38)", 0, 300]);
    assert.deepEqual([l.center.bg, l.center.x], ["rgb(53, 53, 53)", 300]);
    assert.deepEqual([l.adjust.bg, l.adjust.w, l.adjust.x + l.adjust.w], ["rgb(38, 38, 38)", 340, l.width]);
    assert.deepEqual([l.toolbar.bg, l.toolbar.h], ["rgb(44, 44, 44)", 52]);
    assert.deepEqual([l.statusbar.bg, l.statusbar.h], ["rgb(44, 44, 44)", 26]);
    assert.equal(l.head.spacing, "2.4px");
    const texts = await driver.execute(SHOWN_TEXTS);
    assert.ok(texts.includes("No photo open") && texts.includes("Ready"), JSON.stringify(texts));
    writeFileSync(join(opts.out, "e2e-page-en.png"), await driver.screenshot());
  });

  it("starts in Thai with every shown text from the table and no letter spacing on headings", async () => {
    await startIn("th");
    const l = await driver.execute(LAYOUT);
    assert.equal(l.lang, "th");
    assert.equal(l.head.spacing, "normal");
    const texts = await driver.execute(SHOWN_TEXTS);
    // Texts the editing screen shows as they are in every language: slider labels, section and
    // colour names of the basic panel, effect names, the histogram's channel labels, the version.
    const kept = new Set(await driver.execute(UNTRANSLATED));
    // Thai letters, names that stay as they are (the product name, the language labels), numbers.
    // The slider's step buttons are named by the label and the step.
    const keptLabel = (t) => kept.has(t) || kept.has(t.replace(/ [−+][\d.]+$/, ""));
    const notThai = texts.filter((t) => !/[\u0E00-\u0E7F]/.test(t) && !/^[^A-Za-z]*$/.test(t) && !keptLabel(t) &&
      !["English", "Lumaquill", ...NOT_IN_TABLE].includes(t));
    assert.deepEqual(notThai, [], "English left on the Thai page");
    assert.ok(texts.includes("ไม่มีภาพที่เปิดอยู่") && texts.includes("พร้อม"), JSON.stringify(texts));
    writeFileSync(join(opts.out, "e2e-page-th.png"), await driver.screenshot());
  });

  it("switches the language in place and keeps the choice", async () => {
    await driver.execute(`[...document.querySelectorAll(".lang-switch .ui-btn")].find((b) => b.textContent === "English").click(); return null;`);
    const r = await waitFor(() => driver.execute(`return { lang: document.documentElement.lang, stored: localStorage.getItem("lumaquill.lang"),
      status: document.querySelector(".status-text").textContent };`), (x) => x.lang === "en", { what: "the page in English" });
    assert.deepEqual(r, { lang: "en", stored: "en", status: "Ready" });
  });

  it("applies the element styles that React sets under the page's policy", async () => {
    const r = await driver.execute(`
      const el = document.createElement("div");
      document.body.appendChild(el);
      el.style.width = "37px";          // how React writes a style property
      el.style.setProperty("left", "5px");
      el.style.position = "absolute";
      const box = el.getBoundingClientRect();
      el.remove();
      return [Math.round(box.width), Math.round(box.left)];`);
    assert.deepEqual(r, [37, 5]);
  });

  it("keeps the page on screen when a command fails", async () => {
    const r = await driver.executeAsync(`
      const done = arguments[0];
      window.__LUMAQUILL__.invoke("open_image", { path: "/nowhere/<img src=x onerror=alert(1)>.jpg", fromCommandLine: false })
        .then(() => done({ ok: true }), (e) => done({ error: String(e), root: document.querySelector(".app-shell") !== null }));`);
    assert.ok(r.error, "the open fails");
    assert.equal(r.root, true);
  });

  it("in Thai, says nothing in English in the status bar while a photo opens and its previews render", async () => {
    const photo = join(home, "photo.png");
    writeFileSync(photo, png(900, 600, (x, y) => [(x * 7 + y * 3) % 256, (x * 2 + y * 5) % 256, (x ^ y) % 256]));
    await startIn("th");
    await driver.execute(WATCH_STATUS);
    // A photo dropped on the window opens; its preview renders, then renders again on Refresh.
    await driver.execute(`__lqNative.onEvent("drop", JSON.stringify({ paths: [arguments[0]] })); return null;`, [photo]);
    const IDLE = `document.querySelector(".preview-frame canvas.processed[data-frame]")
      && document.querySelector(".status").getAttribute("data-tone") !== "busy"`;
    await waitFor(() => driver.execute(`return ${IDLE};`), Boolean, { what: "the photo's preview is shown", ms: 60000 });
    // A new picture on the stage tells the render after Refresh from the one before it.
    const frame = () => driver.execute(`return document.querySelector(".preview-frame canvas.processed")?.getAttribute("data-frame") ?? null;`);
    const before = await frame();
    await driver.execute(`document.querySelector(".adjust-footer .ui-btn[title='อ่านเอกสารใหม่']").click(); return null;`);
    await waitFor(async () => (await frame()) !== before && (await driver.execute(`return ${IDLE};`)), Boolean,
      { what: "the preview rendered again", ms: 60000 });
    const seen = await driver.execute(`return [...window.__lqStatusSeen];`);
    writeFileSync(join(opts.out, "e2e-page-th-photo.png"), await driver.screenshot());
    assert.ok(seen.includes("กำลังเรนเดอร์ภาพตัวอย่าง…"), `the render's status was seen: ${JSON.stringify(seen)}`);
    assert.ok(seen.some((text) => text.startsWith("ภาพตัวอย่าง ")), `the preview's figures were seen: ${JSON.stringify(seen)}`);
    assert.deepEqual(seen.filter((text) => latinWords(text).length > 0), [], "no English in the status bar");
  });
});
